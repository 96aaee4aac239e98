#include "hotkey/binding.h"

#include <cstdio>

namespace vocadra::hotkey {

std::optional<std::uint16_t> modifierKey(std::string_view name) {
  static constexpr std::pair<std::string_view, std::uint16_t> kNames[] = {
      {"lalt", vk::kLMenu},     {"ralt", vk::kRMenu},    {"lctrl", vk::kLControl},
      {"rctrl", vk::kRControl}, {"rshift", vk::kRShift}, {"capslock", vk::kCapital},
  };
  for (const auto& [n, code] : kNames)
    if (n == name) return code;
  return std::nullopt;
}

std::variant<HotkeyBinding, std::string> readBinding(const core::Args& args) {
  const core::Args record(args.command(), args.object("binding"), "binding.");
  const std::string kind = record.text("kind");
  const std::optional<std::string> key = record.optionalText("key");
  const std::optional<std::uint64_t> code = record.optionalUnsignedInteger("vk");
  HotkeyBinding b;
  if (const Json* mods = record.optionalObject("mods")) {
    const core::Args m(args.command(), *mods, "binding.mods.");
    b.ctrl = m.boolean("ctrl");
    b.shift = m.boolean("shift");
    b.alt = m.boolean("alt");
    b.win = m.boolean("win");
  }

  if (kind == "chord") {
    if (!code) return std::string("missing_vk");
    b.kind = HotkeyBinding::Kind::Chord;
    b.vk = static_cast<std::uint16_t>(*code & 0xFFFF);
    return b;
  }
  if (kind == "modifier") {
    if (!key) return std::string("missing_key");
    const auto modifier = modifierKey(*key);
    if (!modifier) return std::string("unknown_key");
    return HotkeyBinding{HotkeyBinding::Kind::Modifier, *modifier};
  }
  return std::string("unknown_binding_kind");
}

std::string describeBinding(const HotkeyBinding& b, bool toggle) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%02X", b.vk);
  const char* mode = toggle ? "toggle" : "push";
  auto flag = [](bool v) { return v ? "true" : "false"; };
  if (b.kind == HotkeyBinding::Kind::Modifier) return std::string("modifier vk=") + code + " mode=" + mode;
  return std::string("chord vk=") + code + " ctrl=" + flag(b.ctrl) + " shift=" + flag(b.shift) +
         " alt=" + flag(b.alt) + " win=" + flag(b.win) + " mode=" + mode;
}

}  // namespace vocadra::hotkey
