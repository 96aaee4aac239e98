#include "core/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/files.h"

namespace vocadra::core {
namespace {

namespace fs = std::filesystem;

std::error_code lastError() {
  const int e = errno;
  return e ? std::error_code(e, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

// A fresh temporary file in `folder`. O_EXCL means a link planted under the chosen name is never followed.
int createTemporary(const fs::path& folder, unsigned mode, fs::path& chosen, std::error_code& ec) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".save-%08x%08x.tmp", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    chosen = folder / name;
    const int fd = platform::createNewFile(chosen, mode);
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
    const long n = platform::writeToFile(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      ok = false;
      ec = lastError();
    }
  }
  if (ok && platform::flushFileToDisk(fd) != 0) {
    ok = false;
    ec = lastError();
  }
  if (platform::closeFile(fd) != 0 && ok) {
    ok = false;
    ec = lastError();
  }
  if (ok) fs::rename(temporary, target, ec);
  if (!ok || ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return ec;
  }
  platform::flushFolderEntries(target.parent_path());
  return {};
}

}  // namespace vocadra::core
