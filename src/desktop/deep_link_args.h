#pragma once

#include <string>
#include <vector>

namespace vocadra::desktop {

// The command-line arguments that are deep links of this program: at least 10 bytes and beginning with
// exactly "vocadra://" (case-sensitive), in their order. The program path and anything else are dropped.
std::vector<std::string> deepLinkArguments(const std::vector<std::string>& arguments);

}  // namespace vocadra::desktop
