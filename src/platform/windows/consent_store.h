#pragma once

// Who uses a microphone or a camera, from the privacy consent store: the system keeps, per program that asked
// for a capture device, when it last stopped using it, 0 while the use goes on.
#include <functional>
#include <string>
#include <vector>

#include "platform/device_use.h"

namespace vocadra::platform::windows {

// Where the system keeps it, under HKEY_CURRENT_USER.
inline constexpr const wchar_t* kConsentStoreKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore";

// The executable file names of the running processes, as the process snapshot gives them; empty when no
// snapshot can be taken.
std::vector<std::string> runningProcessNames();

// Reads the "microphone" and then the "webcam" key under `root` (a path under HKEY_CURRENT_USER). Each
// subkey of those, in registry order, is a packaged program named by its package family, except
// "NonPackaged", whose subkeys are desktop programs named by their executable path ("\" written as "#"),
// reported where "NonPackaged" stands. A program is in use when its key, or any key below it, has a
// "LastUsedTimeStop" that is a REG_QWORD of exactly 8 bytes and 0. Names are given as they are; the shared
// call-detection rules make program names of them and filter them.
//
// The running processes are asked for only when a desktop program is in use, since only those are checked
// against them. Threads: read() keeps no state and may run on several threads at once, provided the
// process-list function may.
class ConsentStoreReader final : public DeviceUseReader {
 public:
  using ProcessList = std::function<std::vector<std::string>()>;

  ConsentStoreReader(std::wstring root, ProcessList processes)
      : root_(std::move(root)), processes_(std::move(processes)) {}

  DeviceUseSnapshot read() override;

 private:
  std::wstring root_;
  ProcessList processes_;
};

}  // namespace vocadra::platform::windows
