// The keyboard hook on X11. XInput2 raw key events, selected on the root window of a connection of our
// own, show every key press and release of the session (whatever window has the focus, grabs included)
// without taking anything away from applications. A chord's main key is additionally grabbed on the root
// window with exactly the bound modifiers (in every Caps/Num Lock variant), so on a match the X server
// hands the key to us instead of the focused window, and on any other modifier set it goes to the window
// as usual. Lone modifier bindings are never grabbed.
//
// Raw events rather than the RECORD extension: the server sends recorded data only when it happens to
// flush output to some client, so with no window taking keys (an empty desktop, a locked focus) a release
// could sit in its buffer until the next unrelated event.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/keyboard_hook.h"
#include "platform/linux/session.h"
#include "platform/linux/x11_connection_loss.h"
#include "platform/linux/x11_keymap.h"

namespace vocadra::platform {
namespace {

constexpr std::uint16_t kLControl = 0xA2, kRControl = 0xA3, kLShift = 0xA0, kRShift = 0xA1, kLMenu = 0xA4,
                        kRMenu = 0xA5, kLWin = 0x5B, kRWin = 0x5C;

// Grab errors (another client holding the same chord) arrive asynchronously and must not end the
// process. The handler is process-wide, so it is installed once, takes only the errors of the hook's own
// connection and hands every other one to whatever handler was there before.
std::atomic<Display*> hookDisplay{nullptr};
XErrorHandler previousErrorHandler = nullptr;
int onXError(Display* display, XErrorEvent* e) {
  if (display == hookDisplay.load()) return 0;
  return previousErrorHandler ? previousErrorHandler(display, e) : 0;
}
void installErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { previousErrorHandler = XSetErrorHandler(onXError); });
}

class X11KeyboardHook final : public KeyboardHook {
 public:
  X11KeyboardHook() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~X11KeyboardHook() override {
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  void run(KeyboardHookClient& client) override;

  bool requestReinstall() override { return poke('r'); }
  // Waits (briefly) until a serving hook has applied the grabs, so that once a binding is cleared or the
  // hotkey paused, the key reaches applications again straight away.
  void setChordGrabs(std::vector<ChordGrab> grabs) override {
    std::unique_lock lock(grabsMutex_);
    wantedGrabs_ = std::move(grabs);
    const std::uint64_t wanted = ++grabsWanted_;
    if (!serving_ || !poke('g')) return;
    grabsApplied_.wait_for(lock, std::chrono::seconds(1), [&] { return !serving_ || grabsDone_ >= wanted; });
  }
  void stop() override { poke('q'); }

  ModifierState modifiers() override {
    return {down_[kLControl] || down_[kRControl], down_[kLShift] || down_[kRShift],
            down_[kLMenu] || down_[kRMenu], down_[kLWin], down_[kRWin]};
  }

 private:
  bool poke(char command) { return wake_[1] >= 0 && ::write(wake_[1], &command, 1) == 1; }

  // Sets up the record context and the grabs; an error text on failure.
  std::string install();
  void uninstall();
  void applyGrabs();
  void applyChordGrabs(const std::vector<ChordGrab>& wanted);
  void releaseGrabs();
  void setServing(bool serving) {
    {
      std::lock_guard lock(grabsMutex_);
      serving_ = serving;
    }
    grabsApplied_.notify_all();
  }
  unsigned numLockMask() const;
  void onKey(unsigned keycode, bool down, Time serverMs);
  std::chrono::steady_clock::time_point eventInstant(std::uint32_t serverMs);

  int wake_[2] = {-1, -1};
  KeyboardHookClient* client_ = nullptr;
  Display* control_ = nullptr;  // raw key events, grabs, keymap
  int xinputOpcode_ = 0;
  X11Keymap keymap_;
  std::array<bool, 256> down_{};         // by virtual key, as seen in the stream
  std::array<bool, 256> keycodeDown_{};  // by key code, to merge raw and grabbed events
  // Maps the server's millisecond event times onto the steady clock; see eventInstant().
  bool anchored_ = false;
  std::uint32_t anchorServerMs_ = 0;
  std::chrono::steady_clock::time_point anchor_;

  std::mutex grabsMutex_;
  std::condition_variable grabsApplied_;
  std::vector<ChordGrab> wantedGrabs_;
  std::uint64_t grabsWanted_ = 0;  // generations, guarded by grabsMutex_
  std::uint64_t grabsDone_ = 0;
  bool serving_ = false;
  struct Grab {
    unsigned keycode;
    unsigned modifiers;
  };
  std::vector<Grab> activeGrabs_;
};

std::string X11KeyboardHook::install() {
  if (wake_[0] < 0) return "cannot create the wake-up pipe";
  control_ = XOpenDisplay(nullptr);
  surviveConnectionLoss(control_);
  if (!control_) return std::string("cannot open display ") + XDisplayName(nullptr);
  installErrorHandler();
  hookDisplay = control_;
  int event = 0, error = 0;
  if (!XQueryExtension(control_, "XInputExtension", &xinputOpcode_, &event, &error))
    return "the X server has no XInput extension";
  int major = 2, minor = 2;
  if (XIQueryVersion(control_, &major, &minor) != Success) return "the X server's XInput is older than 2.2";
  int xkbEvent = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
  if (!XkbQueryExtension(control_, nullptr, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor) ||
      !keymap_.load(control_))
    return "the X server has no usable XKB extension";
  // A held key repeats; without this the server reports each repeat of a grabbed chord key to us as a
  // release and a new press, and a held push-to-talk chord would stop and start the dictation over and
  // over. With it the repeats are presses only, which the stream ignores while the key is down.
  XkbSetDetectableAutoRepeat(control_, True, nullptr);
  // A layout switch or a new keyboard changes which key is which.
  XkbSelectEvents(control_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);

  // Keys already held when the hook starts count as held.
  char keys[32];
  XQueryKeymap(control_, keys);
  down_.fill(false);
  keycodeDown_.fill(false);
  for (unsigned kc = 0; kc < 256; ++kc)
    if (keys[kc / 8] & (1 << (kc % 8))) down_[keymap_.virtualKey(kc)] = keycodeDown_[kc] = true;

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  if (XISelectEvents(control_, DefaultRootWindow(control_), &mask, 1) != Success)
    return "cannot select raw key events";
  applyGrabs();
  XSync(control_, False);
  return {};
}

void X11KeyboardHook::uninstall() {
  if (control_) {
    releaseGrabs();
    hookDisplay = nullptr;
    XCloseDisplay(control_);
  }
  control_ = nullptr;
}

// The modifier mask bit that Num Lock sets in this keymap (usually Mod2).
unsigned X11KeyboardHook::numLockMask() const {
  unsigned numLock = 0;
  if (XModifierKeymap* map = XGetModifierMapping(control_)) {
    const KeyCode numLockKey = XKeysymToKeycode(control_, XK_Num_Lock);
    for (int mod = 0; mod < 8 && numLockKey; ++mod)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[mod * map->max_keypermod + k] == numLockKey) numLock = 1u << mod;
    XFreeModifiermap(map);
  }
  return numLock;
}

void X11KeyboardHook::applyGrabs() {
  releaseGrabs();
  std::vector<ChordGrab> wanted;
  std::uint64_t generation;
  {
    std::lock_guard lock(grabsMutex_);
    wanted = wantedGrabs_;
    generation = grabsWanted_;
  }
  applyChordGrabs(wanted);
  {
    std::lock_guard lock(grabsMutex_);
    grabsDone_ = std::max(grabsDone_, generation);
  }
  grabsApplied_.notify_all();
}

void X11KeyboardHook::applyChordGrabs(const std::vector<ChordGrab>& wanted) {
  if (wanted.empty()) return;
  const unsigned numLock = numLockMask();
  std::vector<unsigned> lockVariants = {0, LockMask};
  if (numLock) lockVariants.insert(lockVariants.end(), {numLock, LockMask | numLock});
  const Window root = DefaultRootWindow(control_);
  for (const ChordGrab& chord : wanted) {
    const unsigned mods = (chord.ctrl ? ControlMask : 0) | (chord.shift ? ShiftMask : 0) |
                          (chord.alt ? Mod1Mask : 0) | (chord.win ? Mod4Mask : 0);
    for (unsigned keycode : keymap_.keycodes(chord.vk))
      for (unsigned lock : lockVariants) {
        XGrabKey(control_, static_cast<int>(keycode), mods | lock, root, False, GrabModeAsync, GrabModeAsync);
        activeGrabs_.push_back({keycode, mods | lock});
      }
  }
  XSync(control_, False);
}

void X11KeyboardHook::releaseGrabs() {
  const Window root = DefaultRootWindow(control_);
  for (const Grab& g : activeGrabs_) XUngrabKey(control_, static_cast<int>(g.keycode), g.modifiers, root);
  activeGrabs_.clear();
  XSync(control_, False);
}

void X11KeyboardHook::onKey(unsigned keycode, bool down, Time serverMs) {
  keycode &= 0xFF;
  keycodeDown_[keycode] = down;
  const std::uint16_t vk = keymap_.virtualKey(keycode);
  // Keys without a virtual key cannot be bound; their events are not worth a table lookup.
  if (vk != 0) client_->onKey(vk, down, eventInstant(static_cast<std::uint32_t>(serverMs)));
  down_[vk] = down;
}

// Press and release timing must be the user's, not the moment a busy process got round to reading the
// stream, so key times come from the server's event timestamps. They are put on the steady clock through
// an anchor that is moved whenever an event would otherwise land in the future (the first event, a
// server clock that jumped or wrapped).
std::chrono::steady_clock::time_point X11KeyboardHook::eventInstant(std::uint32_t serverMs) {
  const auto now = std::chrono::steady_clock::now();
  const auto sinceAnchor = std::chrono::milliseconds(static_cast<std::int32_t>(serverMs - anchorServerMs_));
  if (!anchored_ || sinceAnchor.count() < 0 || anchor_ + sinceAnchor > now) {
    anchored_ = true;
    anchorServerMs_ = serverMs;
    anchor_ = now;
    return now;
  }
  return anchor_ + sinceAnchor;
}

void X11KeyboardHook::run(KeyboardHookClient& client) {
  client_ = &client;
  // What was asked while no hook ran is stale (a reinstall of a hook that was not there), except a stop:
  // the service may be going away already, and it waits for this thread.
  char stale[64];
  bool stopped = false;
  for (ssize_t n; (n = ::read(wake_[0], stale, sizeof stale)) > 0;)
    stopped = stopped || std::memchr(stale, 'q', static_cast<std::size_t>(n)) != nullptr;
  if (stopped) return;
  if (std::string error = install(); !error.empty()) {
    client.log("[hotkey] X11 keyboard hook failed: " + error);
    uninstall();
    return;
  }
  client.log("[hotkey] keyboard hook installed");
  setServing(true);

  bool running = true;
  bool lost = false;
  while (running) {
    pollfd fds[] = {{ConnectionNumber(control_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (XPending(control_) == 0 && ::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      client.log("[hotkey] the X server connection is gone; the keyboard hook stops");
      lost = true;
      break;
    }

    bool remap = false;
    while (XPending(control_) > 0) {
      XEvent e;
      XNextEvent(control_, &e);
      if (e.type == GenericEvent && e.xcookie.extension == xinputOpcode_) {
        if (XGetEventData(control_, &e.xcookie)) {
          const int type = e.xcookie.evtype;
          const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
          if (type == XI_RawKeyPress || type == XI_RawKeyRelease)
            onKey(static_cast<unsigned>(raw->detail), type == XI_RawKeyPress, raw->time);
          XFreeEventData(control_, &e.xcookie);
        }
      } else if (e.type == KeyPress || e.type == KeyRelease) {
        // While one of our chord grabs is active the server sends the grabbed key to us alone and skips
        // its raw events, so the release (and repeats) only come this way. The press was already seen raw.
        const bool down = e.type == KeyPress;
        if (keycodeDown_[e.xkey.keycode & 0xFF] != down) onKey(e.xkey.keycode, down, e.xkey.time);
      } else {
        remap = true;  // keyboard mapping or layout changed
      }
    }

    char commands[16];
    const ssize_t n = ::read(wake_[0], commands, sizeof commands);
    bool reinstall = false;
    for (ssize_t i = 0; i < n; ++i) {
      if (commands[i] == 'q') running = false;
      if (commands[i] == 'r') reinstall = true;
      if (commands[i] == 'g') remap = true;
    }
    if (!running) break;
    if (reinstall) {
      uninstall();
      if (std::string error = install(); !error.empty()) {
        client.log("[hotkey] X11 keyboard hook failed: " + error);
        break;
      }
      client.log("[hotkey] keyboard hook reinstalled");
    } else if (remap) {
      keymap_.load(control_);
      applyGrabs();
    }
  }
  setServing(false);
  // Nothing can be undone on a dead connection, and a further call on it ends the process from here.
  if (!lost) uninstall();
  client.log("[hotkey] hook thread exited");
}

}  // namespace

std::unique_ptr<KeyboardHook> makeX11KeyboardHook() {
  return std::make_unique<X11KeyboardHook>();
}

}  // namespace vocadra::platform
