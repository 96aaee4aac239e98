// The notification area is part of the Windows shell: wherever the program runs, it is there.
#include "platform/system_tray.h"

namespace vocadra::platform {
namespace {

class AlwaysThere final : public SystemTrayWatch {
 public:
  bool present() const override { return true; }
};

}  // namespace

std::unique_ptr<SystemTrayWatch> watchSystemTray(std::function<void(bool)>) {
  return std::make_unique<AlwaysThere>();
}

}  // namespace vocadra::platform
