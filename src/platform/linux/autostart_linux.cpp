#include <fstream>
#include <string>
#include <system_error>

#include "platform/autostart.h"
#include "platform/known_folders.h"
#include "platform/linux/desktop_entry.h"

namespace vocadra::platform {
namespace {

std::optional<std::filesystem::path> entryPath(const std::string& identifier) {
  const auto config = userConfigFolder();
  if (!config) return std::nullopt;
  return *config / "autostart" / (identifier + ".desktop");
}

const char* kNoHome = "no home folder for the autostart entry";

}  // namespace

std::variant<bool, std::string> Autostart::isEnabled() const {
  const auto path = entryPath(identifier_);
  if (!path) return std::string(kNoHome);
  std::ifstream in(*path);
  if (!in) return false;
  // The desktop's own settings switch an entry off with Hidden=true rather than deleting it.
  std::string line;
  while (std::getline(in, line))
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  return true;
}

std::optional<std::string> Autostart::enable() const {
  const auto path = entryPath(identifier_);
  if (!path) return std::string(kNoHome);
  const auto exec = desktopExec(executable_, "");
  if (!exec) return "the program path cannot be written in a desktop entry: " + executable_.string();
  return writeFileAtomically(*path, "[Desktop Entry]\nType=Application\nName=" + productName_ + "\nExec=" +
                                        *exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

std::optional<std::string> Autostart::disable() const {
  const auto path = entryPath(identifier_);
  if (!path) return std::string(kNoHome);
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) return "cannot remove " + path->string() + ": " + ec.message();
  return std::nullopt;
}

}  // namespace vocadra::platform
