#pragma once

// An owner for registry keys, and the small things the registry-backed facilities share: the system's text
// for an error code, and a program path in the form a registry command line holds.
#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/windows/wide_text.h"

namespace vocadra::platform::windows {

// Closes the key it holds. Open and create report the system's status and leave the owner empty on failure.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  RegistryKey& operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
      close();
      key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
  }
  ~RegistryKey() { close(); }

  LSTATUS open(HKEY parent, const std::wstring& path, REGSAM access) {
    close();
    const LSTATUS status = RegOpenKeyExW(parent, path.c_str(), 0, access, &key_);
    if (status != ERROR_SUCCESS) key_ = nullptr;
    return status;
  }

  LSTATUS create(HKEY parent, const std::wstring& path, REGSAM access) {
    close();
    const LSTATUS status = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                           nullptr, &key_, nullptr);
    if (status != ERROR_SUCCESS) key_ = nullptr;
    return status;
  }

  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  void close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }

  HKEY key_ = nullptr;
};

// The system's message for a Win32 error code (in the user's language), with the code: "Access is denied.
// (error 5)". The code alone when the system has no message for it.
inline std::string systemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer ? buffer : L"", buffer ? length : 0);
  if (buffer) LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  const std::string number = "(error " + std::to_string(code) + ")";
  return message.empty() ? number : utf8FromWide(message) + " " + number;
}

// A program path as command lines in the registry hold it: the extended-length prefix the system may report
// for the running program ("\\?\C:\..." or "\\?\UNC\server\share\...") is dropped, since not every starter
// of such commands understands it.
inline std::wstring commandLinePath(const std::filesystem::path& path) {
  std::wstring text = path.wstring();
  if (text.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + text.substr(8);
  if (text.starts_with(L"\\\\?\\")) return text.substr(4);
  return text;
}

}  // namespace vocadra::platform::windows
