#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vocadra::platform {

// The Exec value that starts `executable` followed by `arguments` (already in Exec syntax, such as "%u"),
// quoted (when it has to be) and escaped by the desktop-entry rules; nothing for a path no Exec line can
// hold.
std::optional<std::string> desktopExec(const std::filesystem::path& executable, const std::string& arguments);

// Writes `text` to `file` through a temporary file in the same folder and a rename, creating the folder;
// an error text on failure.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& file, const std::string& text);

}  // namespace vocadra::platform
