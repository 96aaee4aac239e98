#pragma once

#include <functional>
#include <memory>

namespace vocadra::platform {

// Whether the desktop composes windows, which is what lets a see-through window show what lies below
// it. Where nothing composes (an X11 window manager without a compositing manager, or with compositing
// switched off) the pixels a window leaves transparent show black.
class CompositorWatch {
 public:
  virtual ~CompositorWatch() = default;
  // Thread-safe. True when it cannot be told: windows are then drawn as on a composing desktop.
  virtual bool composited() const = 0;
};

// Starts watching. `changed` gets the new answer each time a compositing manager starts or stops, on a
// thread of the watch's own; it is not called once the watch is destroyed.
std::unique_ptr<CompositorWatch> watchCompositor(std::function<void(bool composited)> changed);

}  // namespace vocadra::platform
