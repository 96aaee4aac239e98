#include "platform/linux/x11_selection_presence.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/linux/x11_connection_loss.h"

namespace vocadra::platform {

struct SelectionPresence::State {
  std::function<void(bool)> changed;
  Display* display = nullptr;
  Atom selection = None;
  int fixesEvent = 0;
  int wake[2] = {-1, -1};
  std::atomic<bool> present;
  std::thread thread;

  void run() {
    for (;;) {
      while (XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type != fixesEvent + XFixesSelectionNotify) continue;
        const bool now = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e).owner != None;
        if (present.exchange(now) != now) changed(now);
      }
      pollfd fds[] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // A lost display answers nothing more; the window toolkit sees the same loss and the program ends.
      if (fds[1].revents != 0 || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) return;
    }
  }
};

SelectionPresence::SelectionPresence(const std::string& prefix, bool unknown,
                                     std::function<void(bool)> changed)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.changed = std::move(changed);
  s.present = unknown;
  s.display = XOpenDisplay(nullptr);
  if (!s.display) return;
  surviveConnectionLoss(s.display);
  const std::string name = prefix + std::to_string(DefaultScreen(s.display));
  s.selection = XInternAtom(s.display, name.c_str(), False);
  int errorBase = 0;
  const bool notified = XFixesQueryExtension(s.display, &s.fixesEvent, &errorBase) &&
                        ::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) == 0;
  // Asked for before the owner is read, so no change in between goes unheard.
  if (notified)
    XFixesSelectSelectionInput(s.display, DefaultRootWindow(s.display), s.selection,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  s.present = XGetSelectionOwner(s.display, s.selection) != None;
  if (notified) s.thread = std::thread([&s] { s.run(); });
}

SelectionPresence::~SelectionPresence() {
  State& s = *state_;
  if (s.thread.joinable()) {
    const char quit = 'q';
    [[maybe_unused]] const ssize_t n = ::write(s.wake[1], &quit, 1);
    s.thread.join();
  }
  for (int fd : s.wake)
    if (fd >= 0) ::close(fd);
  if (s.display) XCloseDisplay(s.display);
}

bool SelectionPresence::present() const {
  return state_->present.load();
}

}  // namespace vocadra::platform
