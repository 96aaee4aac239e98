#pragma once

#include <filesystem>
#include <optional>

namespace vocadra::platform {

// The per-user local application-data folder: LocalAppData on Windows, $XDG_DATA_HOME (or
// ~/.local/share) on Linux. Nothing when it cannot be determined.
std::optional<std::filesystem::path> localAppDataFolder();

// The per-user configuration folder: $XDG_CONFIG_HOME (or ~/.config) on Linux, Roaming AppData on
// Windows. Nothing when it cannot be determined.
std::optional<std::filesystem::path> userConfigFolder();

}  // namespace vocadra::platform
