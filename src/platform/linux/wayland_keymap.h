#pragma once

// Keymaps written for the virtual keyboard: the program uploads its own, so what the focused program
// reads from a key is what the keymap says, whatever layout the user's keyboard has.
#include <cstdint>
#include <string>
#include <vector>

namespace vocadra::platform {

// The evdev code of the key that types keysyms[i] in keymapFor(keysyms): the keymap's keycode less 8.
inline std::uint32_t evdevCodeOf(std::size_t i) {
  return static_cast<std::uint32_t>(i) + 1;
}

// At most this many keysyms fit one keymap (keycodes 9 to 255).
inline constexpr std::size_t kKeymapCapacity = 247;

// An XKB keymap (text, for the compositor's xkbcommon) with one key per keysym, each typing its keysym at
// every level, Control_L and Shift_L among them bound to their modifiers.
std::string keymapFor(const std::vector<std::uint32_t>& keysyms);

// The keysym a character is typed as: line breaks and tabs as their keys, everything else as itself.
std::uint32_t keysymOfCharacter(char32_t c);

}  // namespace vocadra::platform
