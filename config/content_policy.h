#pragma once

#include <string>

namespace vocadra::config {

// The content security policy every page is served with, built from the two service origins.
std::string contentSecurityPolicy(const std::string& apiOrigin, const std::string& siteOrigin);

// The policy for this build's origins.
const std::string& pageContentSecurityPolicy();

}  // namespace vocadra::config
