#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>

namespace vocadra::platform {

int createNewFile(const std::filesystem::path& path, unsigned) {
  return _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

long writeToFile(int handle, const char* data, std::size_t size) {
  return _write(handle, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

int flushFileToDisk(int handle) {
  return _commit(handle);
}

int closeFile(int handle) {
  return _close(handle);
}

// NTFS orders the rename after the data written before it.
void flushFolderEntries(const std::filesystem::path&) {}

std::FILE* openForAppending(const std::filesystem::path& path) {
  return _wfsopen(path.c_str(), L"ab", _SH_DENYNO);
}

// A folder under the user's profile is closed to other users by its inherited access list.
std::optional<std::string> ensurePrivateFolder(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace vocadra::platform
