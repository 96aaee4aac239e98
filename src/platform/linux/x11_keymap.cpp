#include "platform/linux/x11_keymap.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstring>
#include <string_view>

namespace vocadra::platform {

// The keys a binding can name. Letters, digits and function keys are ranges; the rest is this table.
std::uint16_t virtualKeyForKeysym(KeySym k) {
  if (k >= XK_a && k <= XK_z) return static_cast<std::uint16_t>(0x41 + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return static_cast<std::uint16_t>(0x41 + (k - XK_A));
  if (k >= XK_0 && k <= XK_9) return static_cast<std::uint16_t>(0x30 + (k - XK_0));
  if (k >= XK_F1 && k <= XK_F24) return static_cast<std::uint16_t>(0x70 + (k - XK_F1));
  if (k >= XK_KP_0 && k <= XK_KP_9) return static_cast<std::uint16_t>(0x60 + (k - XK_KP_0));
  static constexpr std::pair<KeySym, std::uint16_t> kTable[] = {
      // editing and navigation
      {XK_BackSpace, 0x08},
      {XK_Tab, 0x09},
      {XK_ISO_Left_Tab, 0x09},
      {XK_Return, 0x0D},
      {XK_KP_Enter, 0x0D},
      {XK_Pause, 0x13},
      {XK_Escape, 0x1B},
      {XK_space, 0x20},
      {XK_Prior, 0x21},
      {XK_Next, 0x22},
      {XK_End, 0x23},
      {XK_Home, 0x24},
      {XK_Left, 0x25},
      {XK_Up, 0x26},
      {XK_Right, 0x27},
      {XK_Down, 0x28},
      {XK_Print, 0x2C},
      {XK_Insert, 0x2D},
      {XK_Delete, 0x2E},
      {XK_Menu, 0x5D},
      {XK_Num_Lock, 0x90},
      {XK_Scroll_Lock, 0x91},
      // keypad
      {XK_KP_Multiply, 0x6A},
      {XK_KP_Add, 0x6B},
      {XK_KP_Separator, 0x6C},
      {XK_KP_Subtract, 0x6D},
      {XK_KP_Decimal, 0x6E},
      {XK_KP_Divide, 0x6F},
      // modifiers, for keys whose XKB name is not a known one
      {XK_Shift_L, 0xA0},
      {XK_Shift_R, 0xA1},
      {XK_Control_L, 0xA2},
      {XK_Control_R, 0xA3},
      {XK_Alt_L, 0xA4},
      {XK_Alt_R, 0xA5},
      {XK_ISO_Level3_Shift, 0xA5},
      {XK_Super_L, 0x5B},
      {XK_Super_R, 0x5C},
      {XK_Caps_Lock, 0x14},
      // punctuation (US positions)
      {XK_semicolon, 0xBA},
      {XK_equal, 0xBB},
      {XK_comma, 0xBC},
      {XK_minus, 0xBD},
      {XK_period, 0xBE},
      {XK_slash, 0xBF},
      {XK_grave, 0xC0},
      {XK_bracketleft, 0xDB},
      {XK_backslash, 0xDC},
      {XK_bracketright, 0xDD},
      {XK_apostrophe, 0xDE},
      // browser, media and launch keys
      {XF86XK_Back, 0xA6},
      {XF86XK_Forward, 0xA7},
      {XF86XK_Refresh, 0xA8},
      {XF86XK_Stop, 0xA9},
      {XF86XK_Search, 0xAA},
      {XF86XK_Favorites, 0xAB},
      {XF86XK_HomePage, 0xAC},
      {XF86XK_AudioMute, 0xAD},
      {XF86XK_AudioLowerVolume, 0xAE},
      {XF86XK_AudioRaiseVolume, 0xAF},
      {XF86XK_AudioNext, 0xB0},
      {XF86XK_AudioPrev, 0xB1},
      {XF86XK_AudioStop, 0xB2},
      {XF86XK_AudioPlay, 0xB3},
      {XF86XK_Mail, 0xB4},
      {XF86XK_AudioMedia, 0xB5},
      {XF86XK_MyComputer, 0xB6},
      {XF86XK_Calculator, 0xB7},
  };
  for (const auto& [keysym, vk] : kTable)
    if (keysym == k) return vk;
  return 0;
}

std::uint16_t virtualKeyForKeyName(const char* name) {
  const std::string_view n(name, strnlen(name, XkbKeyNameLength));
  static constexpr std::pair<std::string_view, std::uint16_t> kModifiers[] = {
      {"LALT", 0xA4}, {"RALT", 0xA5}, {"LCTL", 0xA2}, {"RCTL", 0xA3}, {"LFSH", 0xA0},
      {"RTSH", 0xA1}, {"CAPS", 0x14}, {"LWIN", 0x5B}, {"RWIN", 0x5C},
  };
  for (const auto& [key, vk] : kModifiers)
    if (key == n) return vk;
  // Positions of the letter and digit rows on a US keyboard.
  static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
      {"AE", "1234567890"}, {"AD", "QWERTYUIOP"}, {"AC", "ASDFGHJKL"}, {"AB", "ZXCVBNM"}};
  if (n.size() == 4 && n[2] >= '0' && n[2] <= '9' && n[3] >= '0' && n[3] <= '9')
    for (const auto& [row, keys] : kRows)
      if (n.substr(0, 2) == row) {
        const std::size_t index = (n[2] - '0') * 10 + (n[3] - '0');
        if (index >= 1 && index <= keys.size()) return static_cast<std::uint16_t>(keys[index - 1]);
      }
  return 0;
}

namespace {

bool isModifierVk(std::uint16_t vk) {
  return (vk >= 0xA0 && vk <= 0xA5) || vk == 0x14 || vk == 0x5B || vk == 0x5C;
}

}  // namespace

bool X11Keymap::load(Display* display) {
  vks_.fill(0);
  XkbDescPtr xkb = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) return false;
  const bool named = XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys;
  for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code && kc < vks_.size(); ++kc) {
    const std::uint16_t byName = named ? virtualKeyForKeyName(xkb->names->keys[kc].name) : 0;
    if (isModifierVk(byName)) {
      vks_[kc] = byName;
      continue;
    }
    std::uint16_t vk = 0;
    for (int group = 0; group < XkbKeyNumGroups(xkb, kc) && !vk; ++group)
      vk = virtualKeyForKeysym(XkbKeySymEntry(xkb, kc, 0, group));
    vks_[kc] = vk ? vk : byName;
  }
  XkbFreeKeyboard(xkb, 0, True);
  return true;
}

std::vector<unsigned> X11Keymap::keycodes(std::uint16_t vk) const {
  std::vector<unsigned> out;
  for (unsigned kc = 0; kc < vks_.size(); ++kc)
    if (vk != 0 && vks_[kc] == vk) out.push_back(kc);
  return out;
}

}  // namespace vocadra::platform
