#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vocadra::platform {

int createNewFile(const std::filesystem::path& path, unsigned mode) {
  return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
}

long writeToFile(int handle, const char* data, std::size_t size) {
  return ::write(handle, data, size);
}

int flushFileToDisk(int handle) {
  return ::fsync(handle);
}

int closeFile(int handle) {
  return ::close(handle);
}

// The rename itself is only durable once the folder's entry list is on disk. Best effort: a folder that
// cannot be opened for this still holds a complete file under one name or the other.
void flushFolderEntries(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// "a" opens with O_APPEND, so lines from several threads or processes never overwrite each other.
std::FILE* openForAppending(const std::filesystem::path& path) {
  // A new file is the user's alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "ab");
  if (!file) ::close(fd);
  return file;
}

std::optional<std::string> ensurePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot create " + folder.string() + ": " + std::strerror(errno);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return "cannot look at " + folder.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return folder.string() + " is not a folder";
  if (info.st_uid != ::getuid()) return folder.string() + " belongs to another user";
  if ((info.st_mode & 077) != 0) return folder.string() + " is open to other users";
  return std::nullopt;
}

}  // namespace vocadra::platform
