// The user's own keyboard on a Wayland test desktop: a virtual keyboard with the keymap of a named layout,
// as the compositor would build for a physical one. Reads commands on stdin, one a line, and answers
// "ok" once the compositor has them (or "error <why>"):
//   layout <xkb layout> [variant]   the keymap to use from now on
//   press <evdev code>...           keys down, in order
//   release <evdev code>...         keys up, in order
//   tap <evdev code>...             each key down and up
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

wl_seat* seat = nullptr;
zwp_virtual_keyboard_manager_v1* manager = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (!seat && std::strcmp(interface, wl_seat_interface.name) == 0)
    seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  if (!manager && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void globalRemove(void*, wl_registry*, uint32_t) {}

uint32_t now() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

xkb_context* context = nullptr;
xkb_keymap* keymap = nullptr;
// A physical keyboard's modifiers follow from its keys in the compositor; a virtual keyboard's keys do not
// change them (wlroots), so its client keeps the state and sends it, as a keyboard driver would.
xkb_state* state = nullptr;

// The keymap xkbcommon builds for the layout, as text; it also becomes the one whose state is kept.
std::string keymapOf(const std::string& layout, const std::string& variant) {
  if (!context) context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
  xkb_keymap* made =
      context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!made) return {};
  if (state) xkb_state_unref(state);
  if (keymap) xkb_keymap_unref(keymap);
  keymap = made;
  state = xkb_state_new(keymap);
  char* s = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string text = s ? s : "";
  std::free(s);
  return text;
}

void key(zwp_virtual_keyboard_v1* keyboard, uint32_t code, bool down) {
  zwp_virtual_keyboard_v1_key(keyboard, now(), code,
                              down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  xkb_state_update_key(state, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                    xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                    xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                    xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "wlkey: no Wayland display\n");
    return 1;
  }
  static const wl_registry_listener listener{global, globalRemove};
  wl_registry_add_listener(wl_display_get_registry(display), &listener, nullptr);
  wl_display_roundtrip(display);
  if (!seat || !manager) {
    std::fprintf(stderr, "wlkey: the compositor offers no virtual keyboard\n");
    return 1;
  }
  zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  bool haveKeymap = false;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "layout") {
      std::string layout, variant;
      words >> layout >> variant;
      const std::string keymap = keymapOf(layout, variant);
      if (keymap.empty()) {
        std::cout << "error no keymap for " << layout << std::endl;
        continue;
      }
      const int fd = memfd_create("wlkey", MFD_CLOEXEC);
      if (fd < 0 || write(fd, keymap.c_str(), keymap.size() + 1) != static_cast<ssize_t>(keymap.size() + 1)) {
        std::cout << "error keymap not written" << std::endl;
        continue;
      }
      zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                     static_cast<uint32_t>(keymap.size() + 1));
      close(fd);
      haveKeymap = true;
    } else if (command == "press" || command == "release" || command == "tap") {
      if (!haveKeymap) {
        std::cout << "error no layout yet" << std::endl;
        continue;
      }
      for (uint32_t code; words >> code;) {
        if (command != "release") key(keyboard, code, true);
        if (command != "press") key(keyboard, code, false);
      }
    } else {
      std::cout << "error unknown command " << command << std::endl;
      continue;
    }
    if (wl_display_roundtrip(display) < 0) {
      std::cout << "error the compositor is gone" << std::endl;
      return 1;
    }
    std::cout << "ok" << std::endl;
  }
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
