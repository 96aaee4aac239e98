#include <windows.h>

#include "platform/machine_id.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {

// MachineGuid from the 64-bit view of the registry, so a 32-bit build would read the same value.
std::optional<std::string> readMachineIdentifier() {
  DWORD bytes = 0;
  constexpr auto kKey = L"SOFTWARE\\Microsoft\\Cryptography";
  constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"MachineGuid", kFlags, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"MachineGuid", kFlags, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return windows::utf8FromWide(value);
}

}  // namespace vocadra::platform
