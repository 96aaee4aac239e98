// Synthetic keys on Wayland through the virtual-keyboard protocol (wlroots compositors).
//
// A virtual keyboard brings its own keymap, and the compositor hands it to the focused program with the
// keyboard's first key, so the program reads each key as the uploaded keymap says and the user's layout
// plays no part: the paste chord is Control_L plus a key that is "v" (or Insert), and a typed text gets one
// key per character it holds. The user's own keyboard and its keymap come back with its next key.
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <chrono>

#include "platform/linux/session.h"
#include "platform/linux/utf8_decode.h"
#include "platform/linux/wayland_client.h"
#include "platform/linux/wayland_keymap.h"

namespace vocadra::platform {
namespace {

constexpr std::uint32_t kKeymapFormatXkbV1 = 1;  // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
constexpr std::uint32_t kPressed = 1, kReleased = 0;
// Modifier masks: xkbcommon numbers the real modifiers first, Shift 0 and Control 2.
constexpr std::uint32_t kShiftMask = 1u << 0, kControlMask = 1u << 2;

const std::vector<std::uint32_t> kChordKeys = {XKB_KEY_Control_L, XKB_KEY_Shift_L, XKB_KEY_v, XKB_KEY_Insert};

class VirtualKeyboardInjector final : public KeyInjector {
 public:
  ~VirtualKeyboardInjector() override {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (client_) wl_display_flush(client_->display());
  }

  void pasteChord(PasteKeys keys) override {
    if (!open() || !upload(kChordKeys)) return;
    const auto code = [](std::uint32_t sym) {
      return evdevCodeOf(std::find(kChordKeys.begin(), kChordKeys.end(), sym) - kChordKeys.begin());
    };
    std::uint32_t mods = 0;
    std::vector<std::uint32_t> held;
    if (keys != PasteKeys::ShiftInsert) {
      held.push_back(code(XKB_KEY_Control_L));
      mods |= kControlMask;
    }
    if (keys != PasteKeys::CtrlV) {
      held.push_back(code(XKB_KEY_Shift_L));
      mods |= kShiftMask;
    }
    for (const std::uint32_t k : held) key(k, kPressed);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
    const std::uint32_t main = code(keys == PasteKeys::ShiftInsert ? XKB_KEY_Insert : XKB_KEY_v);
    key(main, kPressed);
    key(main, kReleased);
    for (auto k = held.rbegin(); k != held.rend(); ++k) key(*k, kReleased);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    // Nobody checks that keys arrive (the paste waits for the clipboard's read instead); the round trip
    // only keeps the chord from being still unsent when the clipboard is put back.
    settle();
  }

  bool layoutHasV() override { return true; }  // the uploaded keymap has one

  bool typeText(const std::string& text) override {
    if (!open()) return false;
    std::vector<std::uint32_t> strokes;
    for (const char32_t c : decodeUtf8(text))
      if (c != U'\r') strokes.push_back(keysymOfCharacter(c));
    // Texts with more distinct characters than one keymap holds go in rounds, each with its own keymap.
    for (std::size_t next = 0; next < strokes.size();) {
      std::vector<std::uint32_t> round;
      std::size_t end = next;
      for (; end < strokes.size(); ++end) {
        if (std::find(round.begin(), round.end(), strokes[end]) != round.end()) continue;
        if (round.size() == kKeymapCapacity) break;
        round.push_back(strokes[end]);
      }
      if (!upload(round)) return false;
      for (std::size_t i = next; i < end; ++i) {
        const std::uint32_t k =
            evdevCodeOf(std::find(round.begin(), round.end(), strokes[i]) - round.begin());
        key(k, kPressed);
        key(k, kReleased);
      }
      if (!settle()) return false;
      next = end;
    }
    return true;
  }

  void menuMaskKey() override {}  // no desktop here opens a menu on a lone Alt release

 private:
  bool open() {
    if (keyboard_) return wl_display_get_error(client_->display()) == 0;
    client_ = std::make_unique<WaylandClient>();
    if (!client_->connected() || !client_->seat() || !client_->virtualKeyboard()) return false;
    keyboard_ =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(client_->virtualKeyboard(), client_->seat());
    return settle();
  }

  // Hands the keymap to the compositor, unless it has this one already.
  bool upload(const std::vector<std::uint32_t>& keysyms) {
    if (keysyms == uploaded_) return true;
    const std::string keymap = keymapFor(keysyms);
    const int fd = ::memfd_create("vocadra-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    const std::size_t size = keymap.size() + 1;  // the compositor reads it as a C string
    const bool written = ::write(fd, keymap.c_str(), size) == static_cast<ssize_t>(size);
    if (written)
      zwp_virtual_keyboard_v1_keymap(keyboard_, kKeymapFormatXkbV1, fd, static_cast<std::uint32_t>(size));
    ::close(fd);
    if (written) uploaded_ = keysyms;
    return written;
  }

  void key(std::uint32_t code, std::uint32_t state) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    zwp_virtual_keyboard_v1_key(keyboard_, static_cast<std::uint32_t>(now.count()), code, state);
  }

  bool settle() { return wl_display_roundtrip(client_->display()) >= 0; }

  std::unique_ptr<WaylandClient> client_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::vector<std::uint32_t> uploaded_;
};

}  // namespace

std::unique_ptr<KeyInjector> makeVirtualKeyboardInjector() {
  return std::make_unique<VirtualKeyboardInjector>();
}

}  // namespace vocadra::platform
