#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/args.h"

namespace vocadra::hotkey {

// Windows virtual-key codes the hotkey works with; every platform's hook reports keys in these codes.
namespace vk {
inline constexpr std::uint16_t kCapital = 0x14, kLShift = 0xA0, kRShift = 0xA1, kLControl = 0xA2,
                               kRControl = 0xA3, kLMenu = 0xA4, kRMenu = 0xA5, kLWin = 0x5B, kRWin = 0x5C;
}

struct HotkeyBinding {
  enum class Kind { Modifier, Chord };
  Kind kind = Kind::Modifier;
  std::uint16_t vk = 0;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool win = false;

  bool operator==(const HotkeyBinding&) const = default;
};

// Reads the `binding` argument. Malformed members are argument errors (thrown); a well-formed record that
// cannot be bound gives one of "missing_vk", "missing_key", "unknown_key", "unknown_binding_kind".
std::variant<HotkeyBinding, std::string> readBinding(const core::Args& args);

// The virtual key of a modifier name ("ralt", …), or nothing for names that cannot be bound.
std::optional<std::uint16_t> modifierKey(std::string_view name);

// "toggle" exactly selects toggle mode; any other text is hold mode ("push").
inline bool isToggleMode(std::string_view mode) {
  return mode == "toggle";
}
// "note" exactly is slot 1; anything else, or nothing, is the dictation slot 0.
inline int slotForAction(const std::optional<std::string>& action) {
  return action == "note" ? 1 : 0;
}

// "modifier vk=0xA5 mode=push" or "chord vk=0x20 ctrl=true shift=false alt=false win=false mode=toggle".
std::string describeBinding(const HotkeyBinding& binding, bool toggle);

}  // namespace vocadra::hotkey
