#pragma once

#include <string>
#include <string_view>

namespace vocadra::desktop {

// Puts the content security policy into an HTML document as the first element of its head, so it is in
// force before any script or style of the page loads.
std::string withContentSecurityPolicy(std::string_view html, std::string_view policy);

}  // namespace vocadra::desktop
