#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/known_folders.h"
#include "platform/linux/desktop_entry.h"
#include "platform/url_scheme.h"

namespace vocadra::platform {
namespace {

// Sets `key` in the [Default Applications] group of a mimeapps.list text, keeping every other line.
std::string withDefault(const std::string& text, const std::string& key, const std::string& value) {
  std::istringstream in(text);
  std::string line, out, group;
  bool seenGroup = false, written = false;
  const std::string kGroup = "[Default Applications]";
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    return s;
  };
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (!t.empty() && t.front() == '[') {
      if (group == kGroup && !written) {
        out += key + "=" + value + "\n";
        written = true;
      }
      group = t;
      if (group == kGroup) seenGroup = true;
    } else if (group == kGroup) {
      const auto eq = t.find('=');
      if (eq != std::string::npos && trim(t.substr(0, eq)) == key) {
        if (!written) out += key + "=" + value + "\n";
        written = true;
        continue;
      }
    }
    out += line + "\n";
  }
  if (group == kGroup && !written) {
    out += key + "=" + value + "\n";
    written = true;
  }
  if (!seenGroup) {
    if (!out.empty() && out.substr(out.size() - 2) != "\n\n") out += "\n";
    out += kGroup + "\n" + key + "=" + value + "\n";
  }
  return out;
}

// Whether the entry's Exec line starts `executable` (named by its path, unquoted, as packages write it).
bool startsProgram(const std::filesystem::path& entry, const std::filesystem::path& executable) {
  std::ifstream in(entry);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Exec=")) continue;
    const std::filesystem::path program = line.substr(5, line.find_first_of(" \t", 5) - 5);
    std::error_code ec;
    return program == executable || std::filesystem::equivalent(program, executable, ec);
  }
  return false;
}

// Whether a system data folder ($XDG_DATA_DIRS) holds the entry `name` for this very program, as an
// installed package's menu entry does: it then declares the schemes itself, and a user entry of the same
// name would hide it from the menu.
bool systemEntryStarts(const std::string& name, const std::filesystem::path& executable) {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::istringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty() && dir.front() == '/' &&
        startsProgram(std::filesystem::path(dir) / "applications" / name, executable))
      return true;
  return false;
}

}  // namespace

std::optional<std::string> registerUrlSchemes(const std::vector<std::string>& schemes,
                                              const std::string& identifier, const std::string& productName,
                                              const std::filesystem::path& executable) {
  const auto data = localAppDataFolder();
  const auto config = userConfigFolder();
  if (!data || !config) return std::string("no home folder to register the URL schemes in");
  const auto exec = desktopExec(executable, "%u");
  if (!exec) return "the program path cannot be written in a desktop entry: " + executable.string();

  std::string mimeTypes;
  for (const std::string& scheme : schemes) mimeTypes += "x-scheme-handler/" + scheme + ";";
  const std::string entryName = identifier + ".desktop";
  const std::filesystem::path userEntry = *data / "applications" / entryName;
  if (systemEntryStarts(entryName, executable)) {
    std::error_code ec;
    std::filesystem::remove(userEntry, ec);
    if (ec) return "cannot remove " + userEntry.string() + ": " + ec.message();
  } else {
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + productName + "\nExec=" + *exec +
                              "\nTerminal=false\nNoDisplay=true\nMimeType=" + mimeTypes + "\n";
    if (auto error = writeFileAtomically(userEntry, entry)) return error;
  }

  const std::filesystem::path list = *config / "mimeapps.list";
  std::string text;
  if (std::ifstream in{list, std::ios::binary}) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }
  for (const std::string& scheme : schemes) text = withDefault(text, "x-scheme-handler/" + scheme, entryName);
  return writeFileAtomically(list, text);
}

}  // namespace vocadra::platform
