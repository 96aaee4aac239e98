#include "config/service_origins.h"

#include <cstdlib>

#include "config/build_settings.h"

namespace vocadra::config {
namespace {

std::string pick(const char* compiled, const char* variable) {
  if (kOriginsFromEnvironment)
    if (const char* value = std::getenv(variable); value && *value) return value;
  return compiled;
}

}  // namespace

const std::string& apiOrigin() {
  static const std::string origin = pick(kApiOrigin, "VOCADRA_API_ORIGIN");
  return origin;
}

const std::string& siteOrigin() {
  static const std::string origin = pick(kSiteOrigin, "VOCADRA_SITE_ORIGIN");
  return origin;
}

}  // namespace vocadra::config
