// A compositing manager on X11 announces itself by owning the selection _NET_WM_CM_S<screen> for as long
// as it runs.
#include "platform/compositor.h"
#include "platform/linux/x11_selection_presence.h"

namespace vocadra::platform {
namespace {

class X11CompositorWatch final : public CompositorWatch {
 public:
  // Without a display there is nothing to tell by: see-through windows stay as they are.
  explicit X11CompositorWatch(std::function<void(bool)> changed)
      : manager_("_NET_WM_CM_S", true, std::move(changed)) {}

  bool composited() const override { return manager_.present(); }

 private:
  SelectionPresence manager_;
};

}  // namespace

std::unique_ptr<CompositorWatch> watchCompositor(std::function<void(bool)> changed) {
  return std::make_unique<X11CompositorWatch>(std::move(changed));
}

}  // namespace vocadra::platform
