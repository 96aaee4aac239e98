#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/known_folders.h"

namespace vocadra::platform {

namespace {

// An XDG base folder: the variable when it holds an absolute path (relative values are invalid by the
// XDG rules and are ignored), else the given folder under the home folder.
std::optional<std::filesystem::path> xdgFolder(const char* variable, std::filesystem::path underHome) {
  if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / underHome;
}

}  // namespace

std::optional<std::filesystem::path> localAppDataFolder() {
  return xdgFolder("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> userConfigFolder() {
  return xdgFolder("XDG_CONFIG_HOME", ".config");
}

}  // namespace vocadra::platform
