// Synthetic keys through XTest, on a connection of the injector's own.
//
// A paste chord must reach the focused program as the key that program reads as "v". Programs translate a
// keycode with the keyboard group that is active, so on a Russian layout (alone, or the second group of
// us,ru while it is active) the key labelled V types "м". Toolkits look for a shortcut's letter in the
// key's other groups too, and browsers go by the physical key, so when the active group has no "v" the key
// that carries it in another group is pressed. Only when no group has a "v" at all (a Russian layout
// alone) is a keycode no key produces bound to v for a moment and pressed instead: a key with one group
// reads the same in every group. The user's layout and group are left alone either way.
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
#include "platform/linux/session.h"
#include "platform/linux/utf8_decode.h"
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

// Where keysyms sit on the keyboard: the keycode and level (0 plain, 1 with Shift) that type each one.
class KeyLayout {
 public:
  explicit KeyLayout(Display* d) : d_(d) {
    XkbStateRec state;
    if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) {
      group_ = state.group;
      capsLock_ = state.locked_mods & LockMask;
      xkb_ = XkbGetMap(d, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
    }
  }
  ~KeyLayout() {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
  }
  KeyLayout(const KeyLayout&) = delete;
  KeyLayout& operator=(const KeyLayout&) = delete;

  struct Place {
    KeyCode code = 0;
    int level = 0;
  };

  // The key that types `sym` in the active group, at its first two levels (plain, then Shift).
  Place inActiveGroup(KeySym sym, int levels = 2) const {
    if (!xkb_) return {XKeysymToKeycode(d_, sym), 0};  // no XKB: the core mapping is all there is
    for (int level = 0; level < levels; ++level)
      for (int code = xkb_->min_key_code; code <= xkb_->max_key_code; ++code) {
        const int groups = XkbKeyNumGroups(xkb_, code);
        if (groups == 0) continue;
        const int group = groupOfKey(group_, groups, XkbKeyGroupInfo(xkb_, code));
        if (level >= XkbKeyGroupWidth(xkb_, code, group)) continue;
        if (XkbKeySymEntry(xkb_, code, level, group) == sym) return {static_cast<KeyCode>(code), level};
      }
    return {};
  }

  // The key whose first level types `sym` in any group, the first group first.
  KeyCode inAnyGroup(KeySym sym) const {
    if (!xkb_) return 0;
    for (int group = 0; group < XkbNumKbdGroups; ++group)
      for (int code = xkb_->min_key_code; code <= xkb_->max_key_code; ++code)
        if (group < XkbKeyNumGroups(xkb_, code) && XkbKeySymEntry(xkb_, code, 0, group) == sym)
          return static_cast<KeyCode>(code);
    return 0;
  }

  // Caps Lock turns the levels of letters around.
  bool capsLock() const { return capsLock_; }

 private:
  Display* d_;
  XkbDescPtr xkb_ = nullptr;
  int group_ = 0;
  bool capsLock_ = false;
};

// Whether `code` is one of the keys the modifier map names (a free keycode must not be one).
bool isModifier(const XModifierKeymap* modifiers, int code) {
  if (!modifiers) return false;
  for (int i = 0; i < 8 * modifiers->max_keypermod; ++i)
    if (modifiers->modifiermap[i] == code) return true;
  return false;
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

// Keysyms a text needs that no key types, bound to free keycodes while the text is typed: all at once
// where there are enough free keycodes, so programs see one keymap change instead of one per character.
class TypingKeys {
 public:
  explicit TypingKeys(Display* d) : d_(d) {
    int min = 0, max = 0;
    XDisplayKeycodes(d, &min, &max);
    map_ = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &width_);
    XModifierKeymap* modifiers = XGetModifierMapping(d);
    if (map_)
      for (int code = max; code >= min; --code) {
        const KeySym* row = map_ + (code - min) * width_;
        if (std::any_of(row, row + width_, [](KeySym k) { return k != NoSymbol; })) continue;
        if (isModifier(modifiers, code)) continue;
        free_.push_back(static_cast<KeyCode>(code));
      }
    if (modifiers) XFreeModifiermap(modifiers);
  }
  ~TypingKeys() {
    unbindAll();
    if (map_) XFree(map_);
  }
  TypingKeys(const TypingKeys&) = delete;
  TypingKeys& operator=(const TypingKeys&) = delete;

  std::size_t capacity() const { return free_.size(); }

  // Binds the keysyms (at most capacity()) and answers their keycodes in the same order.
  std::vector<KeyCode> bind(const std::vector<KeySym>& syms) {
    unbindAll();
    std::vector<KeyCode> codes;
    for (std::size_t i = 0; i < syms.size() && i < free_.size(); ++i) {
      std::vector<KeySym> row(static_cast<std::size_t>(width_), NoSymbol);
      // The same keysym on both levels, so a held Shift or Caps Lock changes nothing.
      row[0] = syms[i];
      if (row.size() > 1) row[1] = syms[i];
      XChangeKeyboardMapping(d_, free_[i], width_, row.data(), 1);
      codes.push_back(free_[i]);
    }
    XSync(d_, False);
    bound_ = codes.size();
    return codes;
  }

  void unbindAll() {
    if (!bound_) return;
    std::vector<KeySym> empty(static_cast<std::size_t>(width_), NoSymbol);
    for (std::size_t i = 0; i < bound_; ++i) XChangeKeyboardMapping(d_, free_[i], width_, empty.data(), 1);
    XSync(d_, False);
    bound_ = 0;
  }

 private:
  Display* d_;
  int width_ = 0;
  KeySym* map_ = nullptr;
  std::vector<KeyCode> free_;
  std::size_t bound_ = 0;
};

bool isCased(KeySym sym) {
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(sym, &lower, &upper);
  return lower != upper;
}

// The keysym a character is typed as: line breaks and tabs as their keys, Latin-1 as itself, Russian
// letters as the keysyms Russian layouts put on their keys (so they are typed with those keys where the
// layout has them), the rest of Unicode through the keysyms X reserves for it.
KeySym keysymOf(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  // The legacy Cyrillic keysyms 0x6c0-0x6ff follow the KOI8-R order of the letters.
  static constexpr char16_t kKoi8Order[] =
      u"юабцдефгхийклмнопярстужвьызшэщчъЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ";
  for (KeySym i = 0; i < 64; ++i)
    if (kKoi8Order[i] == c) return 0x6c0 + i;
  if (c == U'ё') return XK_Cyrillic_io;
  if (c == U'Ё') return XK_Cyrillic_IO;
  return static_cast<KeySym>(0x01000000 | c);
}

class X11KeyInjector final : public KeyInjector {
 public:
  ~X11KeyInjector() override {
    spare_.reset();
    if (d_) XCloseDisplay(d_);
  }

  void pasteChord(PasteKeys keys) override {
    // Nobody checks that keys arrive, so without a display (or XTest) there is nothing to report.
    if (!open()) return;
    QuietX11Errors quiet(d_);
    const KeyLayout layout(d_);
    const KeyCode control = layout.inActiveGroup(XK_Control_L).code;
    const KeyCode shift = layout.inActiveGroup(XK_Shift_L).code;
    bool spare = false;
    KeyCode key = 0;
    if (keys == PasteKeys::ShiftInsert) {
      key = layout.inActiveGroup(XK_Insert).code;
    } else if ((key = spare_->keep(d_, XK_v))) {
      spare = true;  // a paste right after another, still on the spare key
    } else if (!(key = layout.inActiveGroup(XK_v, 1).code) && !(key = layout.inAnyGroup(XK_v))) {
      key = spare_->bind(d_, XK_v);
      spare = true;
    }
    if (!key) return;
    std::vector<KeyCode> held;
    if (keys != PasteKeys::ShiftInsert && control) held.push_back(control);
    if (keys != PasteKeys::CtrlV && shift) held.push_back(shift);
    for (const KeyCode k : held) XTestFakeKeyEvent(d_, k, True, CurrentTime);
    XTestFakeKeyEvent(d_, key, True, CurrentTime);
    XTestFakeKeyEvent(d_, key, False, CurrentTime);
    for (auto k = held.rbegin(); k != held.rend(); ++k) XTestFakeKeyEvent(d_, *k, False, CurrentTime);
    // Discarding the queue drops the keymap notices this connection collects but never reads.
    XSync(d_, True);
    if (spare) spare_->releaseSoon();
  }

  bool layoutHasV() override {
    if (!open()) return true;  // nothing will be pressed anyway
    QuietX11Errors quiet(d_);
    const KeyLayout layout(d_);
    return layout.inAnyGroup(XK_v) != 0 || layout.inActiveGroup(XK_v, 1).code != 0;
  }

  bool typeText(const std::string& text) override {
    if (!open()) return false;
    QuietX11Errors quiet(d_);
    const KeyLayout layout(d_);
    const KeyCode shift = layout.inActiveGroup(XK_Shift_L).code;
    struct Stroke {
      KeySym sym;
      KeyLayout::Place place;
    };
    std::vector<Stroke> strokes;
    std::vector<KeySym> missing;
    for (const char32_t c : decodeUtf8(text)) {
      if (c == U'\r') continue;
      const KeySym sym = keysymOf(c);
      KeyLayout::Place place = layout.inActiveGroup(sym);
      // With Caps Lock on, a letter's levels are the other way round; a bound key types it either way.
      if (place.code && layout.capsLock() && isCased(sym)) place = {};
      if (!place.code && std::find(missing.begin(), missing.end(), sym) == missing.end())
        missing.push_back(sym);
      strokes.push_back({sym, place});
    }
    if (strokes.empty()) return true;
    TypingKeys typing(d_);
    if (!missing.empty() && typing.capacity() == 0) return false;
    // Characters no key types go in rounds of as many as there are free keycodes; each round's keymap
    // change comes before its keys, and programs that fetch the keymap when they see the change (rather
    // than when it was made) get a moment to do so before the next one.
    std::size_t next = 0;
    while (next < strokes.size()) {
      std::vector<KeySym> round;
      std::size_t end = next;
      for (; end < strokes.size(); ++end) {
        const KeySym sym = strokes[end].sym;
        if (strokes[end].place.code || std::find(round.begin(), round.end(), sym) != round.end()) continue;
        if (round.size() == typing.capacity()) break;
        round.push_back(sym);
      }
      const std::vector<KeyCode> codes = round.empty() ? std::vector<KeyCode>{} : typing.bind(round);
      for (std::size_t i = next; i < end; ++i) {
        KeyLayout::Place place = strokes[i].place;
        if (!place.code)
          place = {codes[std::find(round.begin(), round.end(), strokes[i].sym) - round.begin()], 0};
        const bool shifted = place.level == 1 && shift;
        if (shifted) XTestFakeKeyEvent(d_, shift, True, CurrentTime);
        XTestFakeKeyEvent(d_, place.code, True, CurrentTime);
        XTestFakeKeyEvent(d_, place.code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(d_, shift, False, CurrentTime);
      }
      XSync(d_, True);
      next = end;
      if (!round.empty()) std::this_thread::sleep_for(kSpareKeyHold);
    }
    return true;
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

std::unique_ptr<KeyInjector> makeX11KeyInjector() {
  return std::make_unique<X11KeyInjector>();
}

}  // namespace vocadra::platform
