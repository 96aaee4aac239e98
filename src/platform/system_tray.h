#pragma once

#include <functional>
#include <memory>

namespace vocadra::platform {

// Whether the desktop runs a system tray of its own kind, the place a program's icon is shown and its
// hidden windows come back from: on X11 a tray manager owning _NET_SYSTEM_TRAY_S<screen> (panels of the
// D-Bus kind, StatusNotifierItem hosts, are watched by the shell over the session bus); on Windows the
// notification area, always there.
class SystemTrayWatch {
 public:
  virtual ~SystemTrayWatch() = default;
  virtual bool present() const = 0;  // thread-safe
};

// Starts watching. `changed` gets the new answer each time a tray starts or goes, on a thread of the
// watch's own; it is not called once the watch is destroyed.
std::unique_ptr<SystemTrayWatch> watchSystemTray(std::function<void(bool present)> changed);

}  // namespace vocadra::platform
