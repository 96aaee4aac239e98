#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vocadra::platform {

enum class CaptureDevice { Microphone, Camera };

// How the system names a program it found using a capture device; the shared call-detection rules turn each
// form into the program's name.
enum class UserNaming {
  // A packaged application's family name: name, "_", publisher id.
  PackageFamily,
  // A desktop program's full executable path, every "\" written as "#" (such uses may be remembered after
  // the program ended, so they are checked against the running processes).
  ExecutablePath,
  // A live program's own name (a sound stream's process binary or application name, a process's executable).
  Program,
};

struct DeviceUse {
  CaptureDevice device = CaptureDevice::Microphone;
  UserNaming naming = UserNaming::Program;
  std::string name;
};

// Who uses a microphone or a camera right now, in the order the system lists them, and the executable file
// names of the running processes (empty when they cannot be read or are not needed).
struct DeviceUseSnapshot {
  std::vector<DeviceUse> uses;
  std::vector<std::string> runningProcesses;
};

// Reads the snapshot. Never fails: whatever cannot be read is left out. Thread-safe.
class DeviceUseReader {
 public:
  virtual ~DeviceUseReader() = default;
  virtual DeviceUseSnapshot read() = 0;
};

std::shared_ptr<DeviceUseReader> makeDeviceUseReader();

}  // namespace vocadra::platform
