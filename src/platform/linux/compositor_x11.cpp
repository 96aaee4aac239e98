// A compositing manager on X11 announces itself by owning the selection _NET_WM_CM_S<screen> for as long
// as it runs. The watch asks who owns it once, then hears of every new owner, and of the owner going
// away, through XFixes selection notifications on a connection of its own, read on its own thread.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/compositor.h"
#include "platform/linux/x11_connection_loss.h"

namespace vocadra::platform {
namespace {

class X11CompositorWatch final : public CompositorWatch {
 public:
  explicit X11CompositorWatch(std::function<void(bool)> changed) : changed_(std::move(changed)) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    surviveConnectionLoss(display_);
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    selection_ = XInternAtom(display_, name.c_str(), False);
    int errorBase = 0;
    const bool notified = XFixesQueryExtension(display_, &fixesEvent_, &errorBase) &&
                          ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0;
    // Asked for before the owner is read, so no change in between goes unheard.
    if (notified)
      XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), selection_,
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    composited_ = XGetSelectionOwner(display_, selection_) != None;
    if (notified) thread_ = std::thread([this] { run(); });
  }

  ~X11CompositorWatch() override {
    if (thread_.joinable()) {
      const char quit = 'q';
      [[maybe_unused]] const ssize_t n = ::write(wake_[1], &quit, 1);
      thread_.join();
    }
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
    if (display_) XCloseDisplay(display_);
  }

  bool composited() const override { return composited_.load(); }

 private:
  void run() {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type != fixesEvent_ + XFixesSelectionNotify) continue;
        const bool now = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e).owner != None;
        if (composited_.exchange(now) != now) changed_(now);
      }
      pollfd fds[] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // A lost display answers nothing more; the window toolkit sees the same loss and the program ends.
      if (fds[1].revents != 0 || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) return;
    }
  }

  std::function<void(bool)> changed_;
  Display* display_ = nullptr;
  Atom selection_ = None;
  int fixesEvent_ = 0;
  int wake_[2] = {-1, -1};
  // Without a display there is nothing to tell by: see-through windows stay as they are.
  std::atomic<bool> composited_{true};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<CompositorWatch> watchCompositor(std::function<void(bool)> changed) {
  return std::make_unique<X11CompositorWatch>(std::move(changed));
}

}  // namespace vocadra::platform
