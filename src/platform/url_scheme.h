#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vocadra::platform {

// Makes the current user's desktop open URLs of each scheme with this program, started with the URL as
// its one argument. Windows: the HKCU\Software\Classes keys; Linux: a .desktop entry named after the
// identifier in the user's applications folder and the x-scheme-handler default in mimeapps.list. Where
// a system data folder has that entry for this same program (an installed package's), the default
// names it and no user entry is written; one left from before is removed.
// The first failure ends the registration and is returned.
std::optional<std::string> registerUrlSchemes(const std::vector<std::string>& schemes,
                                              const std::string& identifier, const std::string& productName,
                                              const std::filesystem::path& executable);

}  // namespace vocadra::platform
