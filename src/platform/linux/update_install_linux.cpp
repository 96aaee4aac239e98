#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/update_install.h"

namespace vocadra::platform {
namespace {

namespace fs = std::filesystem;

std::string errnoText() {
  return std::strerror(errno);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<fs::path> runningExecutable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  // Once an update has replaced the file, the kernel names the old one "<path> (deleted)"; the program
  // to restart is the new file under the original name.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string text = exe.string();
  if (text.ends_with(kDeleted) && !fs::exists(exe, ec)) exe = text.substr(0, text.size() - kDeleted.size());
  return exe;
}

std::optional<std::string> installUpdate(std::string_view bytes, const fs::path& target) {
  if (bytes.empty()) return std::string("the update is empty");
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();

  // The new file goes into the program's own folder, so the rename below stays on one file system and
  // replaces the name in one step; the running process keeps the old inode open.
  std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return "cannot create a file in " + folder.string() + ": " + errnoText();
  const fs::path temporary = pattern;

  std::string failure;
  if (!writeAll(fd, bytes)) {
    failure = "cannot write " + temporary.string() + ": " + errnoText();
  } else if (::fchmod(fd, 0755) != 0) {
    failure = "cannot make " + temporary.string() + " executable: " + errnoText();
  } else if (::fsync(fd) != 0) {
    failure = "cannot flush " + temporary.string() + ": " + errnoText();
  }
  if (::close(fd) != 0 && failure.empty())
    failure = "cannot close " + temporary.string() + ": " + errnoText();
  if (failure.empty() && ::rename(temporary.c_str(), target.c_str()) != 0)
    failure = "cannot replace " + target.string() + ": " + errnoText();
  if (!failure.empty()) {
    ::unlink(temporary.c_str());
    return failure;
  }

  // Makes the new name durable; without it a power cut could bring the old program back.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace vocadra::platform
