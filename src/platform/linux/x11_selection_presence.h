#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vocadra::platform {

// Whether some client owns the X selection `<prefix><screen>` — how a compositing manager
// (_NET_WM_CM_S) or a system tray (_NET_SYSTEM_TRAY_S) announces itself for as long as it runs. The
// owner is asked once, then every new owner and the owner going away are heard through XFixes selection
// notifications on a connection of its own, read on its own thread.
class SelectionPresence {
 public:
  // `changed` gets each new answer on the watch's thread; never once the watch is destroyed. Without a
  // display or XFixes the answer stays `unknown`.
  SelectionPresence(const std::string& prefix, bool unknown, std::function<void(bool present)> changed);
  ~SelectionPresence();
  SelectionPresence(const SelectionPresence&) = delete;
  SelectionPresence& operator=(const SelectionPresence&) = delete;

  bool present() const;  // thread-safe

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vocadra::platform
