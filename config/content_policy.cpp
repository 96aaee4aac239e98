#include "config/content_policy.h"

#include "config/service_origins.h"

namespace vocadra::config {

// The page bridge rides on the webview's own message channel and the pages load images only from their
// own origin or data: URLs, so no bridge or asset scheme needs to be listed.
std::string contentSecurityPolicy(const std::string& apiOrigin, const std::string& siteOrigin) {
  std::string connect = "'self'";
  for (const auto* origin : {&apiOrigin, &siteOrigin})
    if (!origin->empty() && connect.find(" " + *origin) == std::string::npos) connect += " " + *origin;
  return "default-src 'self'; connect-src " + connect +
         "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'";
}

const std::string& pageContentSecurityPolicy() {
  static const std::string policy = contentSecurityPolicy(apiOrigin(), siteOrigin());
  return policy;
}

}  // namespace vocadra::config
