// Who uses a microphone or a camera now, on Windows: the consent store's walk and the process snapshot.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <memory>

#include "platform/windows/consent_store.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace windows {
namespace {

// Names of registry keys are at most 255 characters.
constexpr DWORD kMaxKeyName = 256;

// The subkey names of `key`, in the order the registry lists them; what cannot be listed is left out.
std::vector<std::wstring> subkeyNames(HKEY key) {
  std::vector<std::wstring> names;
  wchar_t name[kMaxKeyName];
  for (DWORD index = 0;; ++index) {
    DWORD length = kMaxKeyName;
    const LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_SUCCESS)
      names.emplace_back(name, length);
    else if (status != ERROR_MORE_DATA)
      break;
  }
  return names;
}

// A use that goes on: LastUsedTimeStop is a REG_QWORD of exactly 8 bytes, and 0.
bool stopTimeIsZero(HKEY key) {
  DWORD type = 0;
  ULONGLONG stop = 1;
  DWORD size = sizeof stop;
  const LSTATUS status =
      RegQueryValueExW(key, L"LastUsedTimeStop", nullptr, &type, reinterpret_cast<BYTE*>(&stop), &size);
  return status == ERROR_SUCCESS && type == REG_QWORD && size == sizeof stop && stop == 0;
}

// The key itself or any key below it, at any depth.
bool inUse(HKEY key) {
  if (stopTimeIsZero(key)) return true;
  for (const std::wstring& name : subkeyNames(key)) {
    RegistryKey child;
    if (child.open(key, name, KEY_READ) == ERROR_SUCCESS && inUse(child.get())) return true;
  }
  return false;
}

void collectUses(HKEY key, CaptureDevice device, bool nonPackaged, std::vector<DeviceUse>& uses) {
  for (const std::wstring& name : subkeyNames(key)) {
    RegistryKey program;
    if (program.open(key, name, KEY_READ) != ERROR_SUCCESS) continue;
    if (name == L"NonPackaged") {
      collectUses(program.get(), device, true, uses);
    } else if (inUse(program.get())) {
      uses.push_back(
          {device, nonPackaged ? UserNaming::ExecutablePath : UserNaming::PackageFamily, utf8FromWide(name)});
    }
  }
}

// Closes a handle that is not INVALID_HANDLE_VALUE.
struct SnapshotHandle {
  HANDLE handle;
  ~SnapshotHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

std::vector<std::string> runningProcessNames() {
  std::vector<std::string> names;
  const SnapshotHandle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (snapshot.handle == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.handle, &entry); more;
       more = Process32NextW(snapshot.handle, &entry))
    if (entry.szExeFile[0] != L'\0') names.push_back(utf8FromWide(entry.szExeFile));
  return names;
}

DeviceUseSnapshot ConsentStoreReader::read() {
  DeviceUseSnapshot snapshot;
  for (const auto& [device, name] :
       {std::pair{CaptureDevice::Microphone, L"microphone"}, std::pair{CaptureDevice::Camera, L"webcam"}}) {
    RegistryKey key;
    if (key.open(HKEY_CURRENT_USER, root_ + L"\\" + name, KEY_READ) == ERROR_SUCCESS)
      collectUses(key.get(), device, false, snapshot.uses);
  }
  for (const DeviceUse& use : snapshot.uses) {
    if (use.naming == UserNaming::ExecutablePath) {
      if (processes_) snapshot.runningProcesses = processes_();
      break;
    }
  }
  return snapshot;
}

}  // namespace windows

std::shared_ptr<DeviceUseReader> makeDeviceUseReader() {
  return std::make_shared<windows::ConsentStoreReader>(windows::kConsentStoreKey,
                                                       windows::runningProcessNames);
}

}  // namespace vocadra::platform
