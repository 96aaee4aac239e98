#include "atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vocadra::core {
namespace {

namespace fs = std::filesystem;

std::error_code lastError() {
  const int e = errno;
  return e ? std::error_code(e, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

#ifdef _WIN32
int openNew(const fs::path& p, unsigned) {
  return _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long writeSome(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int syncToDisk(int fd) {
  return _commit(fd);
}
int closeFile(int fd) {
  return _close(fd);
}
void syncFolder(const fs::path&) {}  // NTFS orders the rename after the data written before it
#else
int openNew(const fs::path& p, unsigned mode) {
  return ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
}
long writeSome(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}
int syncToDisk(int fd) {
  return ::fsync(fd);
}
int closeFile(int fd) {
  return ::close(fd);
}
// The rename itself is only durable once the folder's entry list is on disk. Best effort: a folder that
// cannot be opened for this still holds a complete file under one name or the other.
void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
#endif

// A fresh temporary file in `folder`. O_EXCL means a link planted under the chosen name is never followed.
int createTemporary(const fs::path& folder, unsigned mode, fs::path& chosen, std::error_code& ec) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".save-%08x%08x.tmp", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    chosen = folder / name;
    const int fd = openNew(chosen, mode);
    if (fd >= 0) return fd;
    ec = lastError();
    if (ec != std::errc::file_exists) break;
  }
  return -1;
}

}  // namespace

std::error_code replaceFileAtomically(const fs::path& target, std::span<const char> bytes, unsigned mode) {
  std::error_code ec;
  fs::path temporary;
  const int fd = createTemporary(target.parent_path(), mode, temporary, ec);
  if (fd < 0) return ec;

  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const long n = writeSome(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      ok = false;
      ec = lastError();
    }
  }
  if (ok && syncToDisk(fd) != 0) {
    ok = false;
    ec = lastError();
  }
  if (closeFile(fd) != 0 && ok) {
    ok = false;
    ec = lastError();
  }
  if (ok) fs::rename(temporary, target, ec);
  if (!ok || ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return ec;
  }
  syncFolder(target.parent_path());
  return {};
}

}  // namespace vocadra::core
