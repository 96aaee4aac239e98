#include <fstream>
#include <sstream>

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
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + productName + "\nExec=" + *exec +
                            "\nTerminal=false\nNoDisplay=true\nMimeType=" + mimeTypes + "\n";
  if (auto error = writeFileAtomically(*data / "applications" / entryName, entry)) return error;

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
