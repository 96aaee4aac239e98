#include "platform/linux/wayland_keymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace vocadra::platform {

std::string keymapFor(const std::vector<std::uint32_t>& keysyms) {
  std::string codes, symbols;
  for (std::size_t i = 0; i < keysyms.size() && i < kKeymapCapacity; ++i) {
    const std::string key = "<K" + std::to_string(i + 1) + ">";
    codes += "    " + key + " = " + std::to_string(evdevCodeOf(i) + 8) + ";\n";
    char name[64];
    if (xkb_keysym_get_name(keysyms[i], name, sizeof name) < 0) continue;
    // Two levels of the same keysym: a Shift held with it changes nothing.
    symbols += "    key " + key + " { [ " + name + ", " + name + " ] };\n";
    if (keysyms[i] == XKB_KEY_Control_L) symbols += "    modifier_map Control { " + key + " };\n";
    if (keysyms[i] == XKB_KEY_Shift_L) symbols += "    modifier_map Shift { " + key + " };\n";
  }
  return "xkb_keymap {\n"
         "  xkb_keycodes \"vocadra\" {\n    minimum = 8;\n    maximum = 255;\n" +
         codes +
         "  };\n"
         "  xkb_types \"vocadra\" { include \"complete\" };\n"
         "  xkb_compatibility \"vocadra\" { include \"complete\" };\n"
         "  xkb_symbols \"vocadra\" {\n" +
         symbols + "  };\n};\n";
}

std::uint32_t keysymOfCharacter(char32_t c) {
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  if (c == U'\t') return XKB_KEY_Tab;
  return xkb_utf32_to_keysym(c);
}

}  // namespace vocadra::platform
