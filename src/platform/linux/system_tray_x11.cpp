// A system tray manager on X11 (the XEmbed kind) owns the selection _NET_SYSTEM_TRAY_S<screen> for as
// long as it runs.
#include "platform/linux/x11_selection_presence.h"
#include "platform/system_tray.h"

namespace vocadra::platform {
namespace {

class X11SystemTrayWatch final : public SystemTrayWatch {
 public:
  explicit X11SystemTrayWatch(std::function<void(bool)> changed)
      : manager_("_NET_SYSTEM_TRAY_S", false, std::move(changed)) {}

  bool present() const override { return manager_.present(); }

 private:
  SelectionPresence manager_;
};

}  // namespace

std::unique_ptr<SystemTrayWatch> watchSystemTray(std::function<void(bool)> changed) {
  return std::make_unique<X11SystemTrayWatch>(std::move(changed));
}

}  // namespace vocadra::platform
