// The per-user folders from the shell's known-folder table, so a folder the user or an administrator has
// redirected is found where it now is.
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folders.h"

namespace vocadra::platform {
namespace {

std::optional<std::filesystem::path> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path && path[0] != L'\0') folder = std::filesystem::path(path);
  CoTaskMemFree(path);  // also on failure, where it may hold nothing
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> localAppDataFolder() {
  return knownFolder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> userConfigFolder() {
  return knownFolder(FOLDERID_RoamingAppData);
}

}  // namespace vocadra::platform
