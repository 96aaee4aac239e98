// The desktop window manager composes every window on the Windows versions the program runs on: since
// Windows 8 it cannot be switched off.
#include "platform/compositor.h"

namespace vocadra::platform {
namespace {

class AlwaysComposited final : public CompositorWatch {
 public:
  bool composited() const override { return true; }
};

}  // namespace

std::unique_ptr<CompositorWatch> watchCompositor(std::function<void(bool)>) {
  return std::make_unique<AlwaysComposited>();
}

}  // namespace vocadra::platform
