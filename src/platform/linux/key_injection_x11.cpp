// Synthetic keys through XTest, on a connection of the injector's own.
//
// Ctrl+V must reach the focused program as the key that program reads as "v". Programs translate a
// keycode with the keyboard group that is active, so on a Russian layout (alone, or the second group of
// us,ru while it is active) the key labelled V types "м" and Ctrl+that is not a paste. When the active
// group has no "v", a keycode no key produces is bound to v for a moment and pressed instead: a key with
// one group reads the same in every group, so the paste works whatever layout is active, and the user's
// layout and group are left alone.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/key_injection.h"
#include "platform/linux/x11_clip_errors.h"
#include "platform/linux/x11_connection_loss.h"

namespace vocadra::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a bound spare keycode keeps its keysym after the press. Programs look keycodes up when they
// handle the event, and they fetch a changed keymap from the server at that moment too, so unbinding right
// after the press can make a busy program read the press with the old, empty mapping. The paste itself
// only waits 180 ms for the program to ask for the clipboard, so a program slower than this misses the
// paste either way.
constexpr auto kSpareKeyHold = std::chrono::milliseconds(300);

// The group a key actually uses when the keyboard's group is `group`: keys with fewer groups fold the
// number back into their range the way their group info says.
int groupOfKey(int group, int groups, unsigned char info) {
  if (group < groups) return group;
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
      return groups - 1;
    case XkbRedirectIntoRange: {
      const int target = XkbOutOfRangeGroupNumber(info);
      return target < groups ? target : 0;
    }
    default:
      return group % groups;
  }
}

// For each keysym, the keycode whose first level types it in the keyboard's current group; 0 where no
// key does.
std::vector<KeyCode> keycodesInCurrentGroup(Display* d, std::initializer_list<KeySym> syms) {
  std::vector<KeyCode> found(syms.size(), 0);
  XkbStateRec state;
  XkbDescPtr xkb = nullptr;
  if (XkbGetState(d, XkbUseCoreKbd, &state) != Success ||
      !(xkb = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd))) {
    // No XKB: the core mapping is all there is.
    std::transform(syms.begin(), syms.end(), found.begin(), [d](KeySym s) { return XKeysymToKeycode(d, s); });
    return found;
  }
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    const int groups = XkbKeyNumGroups(xkb, code);
    if (groups == 0) continue;
    const KeySym sym =
        XkbKeySymEntry(xkb, code, 0, groupOfKey(state.group, groups, XkbKeyGroupInfo(xkb, code)));
    auto it = std::find(syms.begin(), syms.end(), sym);
    if (it != syms.end() && !found[it - syms.begin()]) found[it - syms.begin()] = static_cast<KeyCode>(code);
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

// A keycode without keysyms, bound to one keysym while pastes need it and unbound shortly after by a
// thread of its own (on its own connection), so pasteChord never waits for the unbinding.
class SpareKey {
 public:
  ~SpareKey() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();  // unbinds what is still bound
  }

  // The keycode still bound to `sym` from a moment ago, kept bound until releaseSoon(); 0 when there is
  // none. Asked first, so a paste right after another cannot race the unbinding of the key it presses.
  KeyCode keep(Display* d, KeySym sym) {
    std::lock_guard lock(mutex_);
    if (!code_ || firstKeysym(d, code_) != sym) return 0;
    releaseAt_ = Clock::time_point::max();
    return code_;
  }

  // A keycode that types `sym` in every group, or 0 when the keyboard has no free keycode.
  KeyCode bind(Display* d, KeySym sym) {
    std::lock_guard lock(mutex_);
    if (code_) unbind(d);
    int min = 0, max = 0, width = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &width);
    if (!map) return 0;
    XModifierKeymap* modifiers = XGetModifierMapping(d);
    for (int code = max; code >= min && !code_; --code) {
      const KeySym* row = map + (code - min) * width;
      if (std::any_of(row, row + width, [](KeySym s) { return s != NoSymbol; })) continue;
      if (isModifier(modifiers, code)) continue;
      saved_.assign(row, row + width);
      code_ = static_cast<KeyCode>(code);
    }
    if (modifiers) XFreeModifiermap(modifiers);
    XFree(map);
    if (!code_) return 0;
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(sym, &lower, &upper);
    // One group (lower, upper): XKB wraps every other group onto it.
    std::vector<KeySym> bound(saved_.size(), NoSymbol);
    bound[0] = sym;
    if (bound.size() > 1) bound[1] = upper;
    XChangeKeyboardMapping(d, code_, static_cast<int>(bound.size()), bound.data(), 1);
    XSync(d, False);
    boundSym_ = sym;
    releaseAt_ = Clock::time_point::max();
    if (!worker_.joinable()) worker_ = std::thread(&SpareKey::work, this);
    return code_;
  }

  void releaseSoon() {
    {
      std::lock_guard lock(mutex_);
      releaseAt_ = Clock::now() + kSpareKeyHold;
    }
    changed_.notify_all();
  }

 private:
  static KeySym firstKeysym(Display* d, KeyCode code) {
    int width = 0;
    KeySym* row = XGetKeyboardMapping(d, code, 1, &width);
    const KeySym sym = row && width > 0 ? row[0] : NoSymbol;
    if (row) XFree(row);
    return sym;
  }

  static bool isModifier(const XModifierKeymap* modifiers, int code) {
    if (!modifiers) return false;
    for (int i = 0; i < 8 * modifiers->max_keypermod; ++i)
      if (modifiers->modifiermap[i] == code) return true;
    return false;
  }

  // Puts the saved keysyms back, unless the keymap was replaced meanwhile (a layout switch) and the
  // keycode now means something else; writing the old keysyms then would break the new layout.
  void unbind(Display* d) {
    if (firstKeysym(d, code_) == boundSym_) {
      XChangeKeyboardMapping(d, code_, static_cast<int>(saved_.size()), saved_.data(), 1);
      XSync(d, False);
    }
    code_ = 0;
  }

  void work() {
    Display* d = XOpenDisplay(nullptr);
    surviveConnectionLoss(d);
    std::unique_lock lock(mutex_);
    {
      QuietX11Errors quiet(d);
      while (!stop_) {
        if (!code_ || releaseAt_ == Clock::time_point::max()) {
          changed_.wait(lock);
        } else if (Clock::now() < releaseAt_) {
          changed_.wait_until(lock, releaseAt_);
        } else if (d) {
          unbind(d);
        } else {
          code_ = 0;  // without a connection there is nothing we can put back
        }
      }
      if (code_ && d) unbind(d);
      if (d) XCloseDisplay(d);
    }
  }

  std::thread worker_;
  std::mutex mutex_;  // guards everything below; held across the X calls that bind and unbind
  std::condition_variable changed_;
  bool stop_ = false;
  KeyCode code_ = 0;
  KeySym boundSym_ = NoSymbol;
  std::vector<KeySym> saved_;
  Clock::time_point releaseAt_ = Clock::time_point::max();
};

class X11KeyInjector final : public KeyInjector {
 public:
  ~X11KeyInjector() override {
    spare_.reset();
    if (d_) XCloseDisplay(d_);
  }

  void pasteChord() override {
    // Nobody checks that keys arrive, so without a display (or XTest) there is nothing to report.
    if (!open()) return;
    QuietX11Errors quiet(d_);
    const std::vector<KeyCode> current = keycodesInCurrentGroup(d_, {XK_Control_L, XK_v});
    const KeyCode control = current[0];
    KeyCode v = spare_->keep(d_, XK_v);
    const bool spare = v || !current[1];
    if (!v) v = current[1] ? current[1] : spare_->bind(d_, XK_v);
    if (!v) return;
    if (control) XTestFakeKeyEvent(d_, control, True, CurrentTime);
    XTestFakeKeyEvent(d_, v, True, CurrentTime);
    XTestFakeKeyEvent(d_, v, False, CurrentTime);
    if (control) XTestFakeKeyEvent(d_, control, False, CurrentTime);
    // Discarding the queue drops the keymap notices this connection collects but never reads.
    XSync(d_, True);
    if (spare) spare_->releaseSoon();
  }

  // A lone Alt release opening the focused window's menu is a Windows convention; X11 and its toolkits do
  // not do it as a rule (the few programs that imitate it do so on their own terms), so nothing is sent.
  void menuMaskKey() override {}

 private:
  bool open() {
    if (d_) return true;
    d_ = XOpenDisplay(nullptr);
    if (!d_) return false;
    surviveConnectionLoss(d_);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d_, &event, &error, &major, &minor)) {
      XCloseDisplay(d_);
      d_ = nullptr;
      return false;
    }
    return true;
  }

  Display* d_ = nullptr;
  std::unique_ptr<SpareKey> spare_ = std::make_unique<SpareKey>();
};

}  // namespace

std::unique_ptr<KeyInjector> makeKeyInjector() {
  return std::make_unique<X11KeyInjector>();
}

}  // namespace vocadra::platform
