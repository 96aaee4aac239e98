// The hotkey on Wayland. A Wayland compositor hands each key to the focused window alone; a program sees
// no other window's keys and cannot take a chord away from one (the X11 hook run against XWayland would
// see only the keys meant for X programs). The desktop itself runs the shortcut: a binding of
// `vocadra --dictation start|stop` in the compositor, or the GlobalShortcuts portal where one exists,
// both of which reach the program as remote-control actions, not through this hook.
#include <condition_variable>
#include <mutex>

#include "platform/linux/session.h"

namespace vocadra::platform {
namespace {

class DesktopShortcutHook final : public KeyboardHook {
 public:
  void run(KeyboardHookClient& client) override {
    client.log(
        "[hotkey] Wayland session: programs do not see the keyboard here, so the hotkey is not watched; "
        "bind `vocadra --dictation start` (press) and `vocadra --dictation stop` (release) in the desktop");
    std::unique_lock lock(mutex_);
    running_ = true;
    stopped_.wait(lock, [this] { return stop_; });
    stop_ = running_ = false;
    client.log("[hotkey] hook thread exited");
  }
  bool requestReinstall() override { return true; }
  void setChordGrabs(std::vector<ChordGrab>) override {}
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = running_;
    }
    stopped_.notify_all();
  }
  ModifierState modifiers() override { return {}; }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool running_ = false;
  bool stop_ = false;
};

}  // namespace

std::unique_ptr<KeyboardHook> makeDesktopShortcutHook() {
  return std::make_unique<DesktopShortcutHook>();
}

}  // namespace vocadra::platform
