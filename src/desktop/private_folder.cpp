#include "desktop/private_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace vocadra::desktop {

std::optional<std::string> ensurePrivateFolder(const std::filesystem::path& folder) {
#ifdef _WIN32
  (void)folder;
  return std::nullopt;
#else
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return "cannot create " + folder.string() + ": " + std::strerror(errno);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return "cannot look at " + folder.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return folder.string() + " is not a folder";
  if (info.st_uid != ::getuid()) return folder.string() + " belongs to another user";
  if ((info.st_mode & 077) != 0) return folder.string() + " is open to other users";
  return std::nullopt;
#endif
}

}  // namespace vocadra::desktop
