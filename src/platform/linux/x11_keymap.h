#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vocadra::platform {

// Windows virtual-key code for an X keysym, 0 when the key has none we use.
std::uint16_t virtualKeyForKeysym(KeySym keysym);
// Virtual-key code for an XKB key name ("RALT", "AC01", …), 0 when the name is not one we know.
std::uint16_t virtualKeyForKeyName(const char* name);

// Which virtual key each physical key of the X keyboard is, as the pages' key codes name them:
// - the modifier keys by their XKB key names, so right Alt is right Alt whether the layout puts Alt_R or
//   ISO_Level3_Shift (AltGr) on it;
// - every other key by the first keysym of its groups that names a virtual key (a Latin group wins over
//   a Cyrillic one, the way browsers pick key codes on non-Latin layouts);
// - letters and digits no group names fall back to their position on a US keyboard.
class X11Keymap {
 public:
  // Reads the current keyboard description; false when XKB is not available.
  bool load(Display* display);

  std::uint16_t virtualKey(unsigned keycode) const { return keycode < vks_.size() ? vks_[keycode] : 0; }
  std::vector<unsigned> keycodes(std::uint16_t vk) const;

 private:
  std::array<std::uint16_t, 256> vks_{};
};

}  // namespace vocadra::platform
