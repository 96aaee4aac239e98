#pragma once

#include <string>

namespace vocadra::config {

// The service's API origin and web-site origin in force for this process. They are compiled in; a build
// made with VOCADRA_ORIGINS_FROM_ENV (the development preset) also takes VOCADRA_API_ORIGIN and
// VOCADRA_SITE_ORIGIN from the environment, so tests and local runs can point the app at a service on
// any loopback port. Release builds ignore the environment.
const std::string& apiOrigin();
const std::string& siteOrigin();

}  // namespace vocadra::config
