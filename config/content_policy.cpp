#include "config/content_policy.h"

#include "config/service_origins.h"

namespace vocadra::config {

// The page bridge rides on the webview's own message channel and the pages load images only from their
// own origin or data: URLs, so no bridge or asset scheme needs to be listed.
std::string contentSecurityPolicy(const std::string& apiOrigin, const std::string& siteOrigin) {
  std::string connect = "'self'";
  for (const auto* origin : {&apiOrigin, &siteOrigin})
    if (!origin->empty() && connect.find(" " + *origin) == std::string::npos) connect += " " + *origin;
  // No page changes its base address or submits a form anywhere (forms are handled by script), so an
  // injected <base> or <form> cannot redirect what a page loads or sends.
  return "default-src 'self'; connect-src " + connect +
         "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'"
         "; base-uri 'none'; form-action 'none'";
}

const std::string& pageContentSecurityPolicy() {
  static const std::string policy = contentSecurityPolicy(apiOrigin(), siteOrigin());
  return policy;
}

}  // namespace vocadra::config
