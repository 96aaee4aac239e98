// Starting with Windows through the current user's Run key: a string value named after the product whose
// command line is the quoted program path alone.
//
// Task Manager and the Settings app switch such an entry off without touching it, by a value of the same
// name under Explorer's StartupApproved\Run key whose first byte has its lowest bit set. So an entry counts
// as on only while that mark is absent, and switching on clears the mark as well.
#include <windows.h>

#include <vector>

#include "platform/autostart.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace {

using windows::RegistryKey;
using windows::systemErrorText;
using windows::wideFromUtf8;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::string failure(const char* what, LSTATUS status) {
  return std::string(what) + ": " + systemErrorText(static_cast<DWORD>(status));
}

// Whether the user switched the entry off in the system's list of startup programs.
bool switchedOffBySystem(const std::wstring& name) {
  RegistryKey key;
  if (key.open(HKEY_CURRENT_USER, kApprovedKey, KEY_QUERY_VALUE) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_BINARY || size == 0)
    return false;
  std::vector<BYTE> state(size);
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, state.data(), &size) != ERROR_SUCCESS ||
      size == 0)
    return false;
  return (state[0] & 1) != 0;
}

LSTATUS deleteValue(const wchar_t* keyPath, const std::wstring& name) {
  RegistryKey key;
  LSTATUS status = key.open(HKEY_CURRENT_USER, keyPath, KEY_SET_VALUE);
  if (status == ERROR_SUCCESS) status = RegDeleteValueW(key.get(), name.c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

}  // namespace

std::variant<bool, std::string> Autostart::isEnabled() const {
  const std::wstring name = wideFromUtf8(productName_);
  DWORD size = 0;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(),
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return failure("cannot read the Run entry", status);
  return !switchedOffBySystem(name);
}

std::optional<std::string> Autostart::enable() const {
  const std::wstring name = wideFromUtf8(productName_);
  const std::wstring command = L"\"" + windows::commandLinePath(executable_) + L"\"";
  RegistryKey key;
  if (const LSTATUS status = key.create(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE); status != ERROR_SUCCESS)
    return failure("cannot open the Run key", status);
  const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
  if (const LSTATUS status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(command.c_str()), bytes);
      status != ERROR_SUCCESS)
    return failure("cannot write the Run entry", status);
  if (const LSTATUS status = deleteValue(kApprovedKey, name); status != ERROR_SUCCESS)
    return failure("cannot clear the system's switch-off mark", status);
  return std::nullopt;
}

std::optional<std::string> Autostart::disable() const {
  const std::wstring name = wideFromUtf8(productName_);
  if (const LSTATUS status = deleteValue(kRunKey, name); status != ERROR_SUCCESS)
    return failure("cannot remove the Run entry", status);
  // The mark would outlive the entry and switch off a later one of the same name.
  if (const LSTATUS status = deleteValue(kApprovedKey, name); status != ERROR_SUCCESS)
    return failure("cannot clear the system's switch-off mark", status);
  return std::nullopt;
}

}  // namespace vocadra::platform
