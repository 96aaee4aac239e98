#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "known_folders.h"

namespace vocadra::platform {

std::optional<std::filesystem::path> localAppDataFolder() {
  // Relative values are invalid by the XDG rules and are ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace vocadra::platform
