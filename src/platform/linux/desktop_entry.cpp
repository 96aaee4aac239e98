#include "platform/linux/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vocadra::platform {

std::optional<std::string> desktopExec(const std::filesystem::path& executable,
                                       const std::string& arguments) {
  const std::string path = executable.string();
  if (path.empty() || path.find_first_of("\n\r") != std::string::npos) return std::nullopt;
  // Quoted only when it has to be: some launchers (xdg-open's generic one among them) take the first
  // word of Exec as it stands and do not understand quotes.
  if (path.find_first_of(" \t\"'\\><~|&;$*?#()`%") == std::string::npos)
    return arguments.empty() ? path : path + " " + arguments;
  // Inside double quotes ", `, $ and \ take a backslash; then the whole value is a desktop-entry string,
  // where every backslash is written twice; % is the field-code escape.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return arguments.empty() ? quoted : quoted + " " + arguments;
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return "cannot create " + file.parent_path().string() + ": " + ec.message();
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) return "cannot write in " + file.parent_path().string() + ": " + std::strerror(errno);
  auto fail = [&](const char* what) {
    const std::string error = std::string(what) + " " + file.string() + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write");
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) return fail("cannot write");
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return "cannot write " + file.string() + ": " + std::strerror(errno);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const std::string error = "cannot replace " + file.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return error;
  }
  return std::nullopt;
}

}  // namespace vocadra::platform
