// Replacing the program file with an update on Windows.
//
// A running program's file cannot be overwritten or deleted on Windows, but it can be renamed: the process
// keeps running from the renamed file. So the old program is moved aside to "<name>.old", the new one takes
// its name, and the old one stays behind as a backup until the next update overwrites it (by then nothing
// runs from it any more).
#include <windows.h>

#include <random>
#include <string>

#include "platform/update_install.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace {

namespace fs = std::filesystem;
using windows::UniqueHandle;

std::string text(const fs::path& path) {
  return windows::utf8FromWide(path.native());
}

std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = length ? windows::utf8FromWide(std::wstring_view(buffer, length)) : "";
  LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

std::string lastErrorText() {
  return systemText(GetLastError());
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// A new file beside the target, under a name nobody else holds.
UniqueHandle createTemporary(const fs::path& folder, const fs::path& target, fs::path& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 32; ++attempt) {
    wchar_t suffix[32];
    swprintf(suffix, 32, L".update-%08x", static_cast<unsigned>(random()));
    name = folder / (target.filename().native() + suffix);
    UniqueHandle file(
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return UniqueHandle();
}

}  // namespace

std::optional<fs::path> runningExecutable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // Long paths come back in their raw form; the program's name is the ordinary one.
  if (buffer.starts_with(L"\\\\?\\UNC\\"))
    buffer = L"\\\\" + buffer.substr(8);
  else if (buffer.starts_with(L"\\\\?\\"))
    buffer.erase(0, 4);
  return fs::path(buffer);
}

std::optional<std::string> installUpdate(std::string_view bytes, const fs::path& target) {
  if (bytes.empty()) return std::string("the update is empty");
  const fs::path folder = target.parent_path().empty() ? fs::path(L".") : target.parent_path();
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return "cannot replace " + text(target) + ": it is a folder";

  // The new file goes into the program's own folder, so that every step below is a rename on one volume.
  fs::path temporary;
  UniqueHandle file = createTemporary(folder, target, temporary);
  if (!file) return "cannot create a file in " + text(folder) + ": " + lastErrorText();
  std::string failure;
  if (!writeAll(file.get(), bytes))
    failure = "cannot write " + text(temporary) + ": " + lastErrorText();
  else if (!FlushFileBuffers(file.get()))
    failure = "cannot flush " + text(temporary) + ": " + lastErrorText();
  if (!CloseHandle(file.release()) && failure.empty())
    failure = "cannot close " + text(temporary) + ": " + lastErrorText();
  if (!failure.empty()) {
    DeleteFileW(temporary.c_str());
    return failure;
  }

  constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (MoveFileExW(temporary.c_str(), target.c_str(), kReplace)) return std::nullopt;
    failure = "cannot replace " + text(target) + ": " + lastErrorText();
    DeleteFileW(temporary.c_str());
    return failure;
  }

  fs::path backup = target;
  backup += L".old";
  if (!MoveFileExW(target.c_str(), backup.c_str(), kReplace)) {
    const DWORD backupError = GetLastError();
    // The backup name can still be held by the program of an earlier update that has not been restarted
    // since; then the program under the target name is not the running one and can be replaced in place.
    if (MoveFileExW(temporary.c_str(), target.c_str(), kReplace)) return std::nullopt;
    DeleteFileW(temporary.c_str());
    return "cannot keep " + text(target) + " as " + text(backup) + ": " + systemText(backupError);
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(), kReplace)) {
    failure = "cannot replace " + text(target) + ": " + lastErrorText();
    // The old program goes back under its name; the name was without a program only for this moment.
    MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    DeleteFileW(temporary.c_str());
    return failure;
  }
  return std::nullopt;
}

}  // namespace vocadra::platform
