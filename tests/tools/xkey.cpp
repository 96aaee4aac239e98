// Presses keys and moves the mouse through XTest, as a user's keyboard and mouse would.
//   xkey +Alt_R sleep:500 -Alt_R     down, wait, up (keysym names as X writes them)
//   xkey tap:space                   down and up
//   xkey move:400,300 +button:1 move:500,350 -button:1
//                                    the pointer to a screen position, a mouse button down and up
//   xkey +code:108 -code:108         a key by its keycode: the physical key, whatever the layout has on it
//   xkey group:2                     locks the keyboard's second group (of us,ru: ru), as a switch does
//   xkey keysym:55                   prints "keysym:55 <name> group:<N>": what key 55 types in the group
//                                    the server reports active (counted from 1, as in XKB's Group2)
// After each key event it prints the wall-clock time just before it was sent, "<arg> <ms since epoch>", so
// latency benchmarks can measure from the moment the key went to the server.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// The keysym a key's first level types in `group`, read as the server does: a key with fewer groups than
// the keyboard folds the number back into its own range the way its group info says.
KeySym typedBy(Display* d, KeyCode code, int group) {
  XkbDescPtr xkb = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) return NoSymbol;
  const int groups = XkbKeyNumGroups(xkb, code);
  const unsigned char info = XkbKeyGroupInfo(xkb, code);
  if (groups && group >= groups) {
    if (XkbOutOfRangeGroupAction(info) == XkbClampIntoRange)
      group = groups - 1;
    else if (XkbOutOfRangeGroupAction(info) == XkbRedirectIntoRange)
      group = XkbOutOfRangeGroupNumber(info) < groups ? XkbOutOfRangeGroupNumber(info) : 0;
    else
      group %= groups;
  }
  const KeySym sym = groups ? XkbKeySymEntry(xkb, code, 0, group) : NoSymbol;
  XkbFreeKeyboard(xkb, 0, True);
  return sym;
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xkey: cannot open display\n");
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("sleep:", 0) == 0) {
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg.substr(6))));
      continue;
    }
    if (arg.rfind("move:", 0) == 0) {
      int x = 0, y = 0;
      if (std::sscanf(arg.c_str() + 5, "%d,%d", &x, &y) != 2) {
        std::fprintf(stderr, "xkey: cannot read '%s'\n", arg.c_str());
        return 2;
      }
      XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
      XFlush(d);
      continue;
    }
    if (arg.size() > 8 && arg.compare(1, 7, "button:") == 0) {
      XTestFakeButtonEvent(d, static_cast<unsigned>(std::stoi(arg.substr(8))), arg[0] == '+', CurrentTime);
      XFlush(d);
      continue;
    }
    if (arg.rfind("group:", 0) == 0) {
      if (!XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(std::stoi(arg.substr(6)) - 1))) {
        std::fprintf(stderr, "xkey: no XKB to lock a group with\n");
        return 1;
      }
      XSync(d, False);
      continue;
    }
    if (arg.rfind("keysym:", 0) == 0) {
      XkbStateRec state;
      if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) {
        std::fprintf(stderr, "xkey: no XKB state\n");
        return 1;
      }
      const KeySym sym = typedBy(d, static_cast<KeyCode>(std::stoi(arg.substr(7))), state.group);
      const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
      std::printf("%s %s group:%d\n", arg.c_str(), name ? name : "NoSymbol", state.group + 1);
      continue;
    }
    const bool tap = arg.rfind("tap:", 0) == 0;
    const std::string name = tap ? arg.substr(4) : arg.substr(1);
    const bool byCode = name.rfind("code:", 0) == 0;
    const KeySym sym = byCode ? NoSymbol : XStringToKeysym(name.c_str());
    const KeyCode code = byCode            ? static_cast<KeyCode>(std::stoi(name.substr(5)))
                         : sym == NoSymbol ? 0
                                           : XKeysymToKeycode(d, sym);
    if (!code || (!tap && arg[0] != '+' && arg[0] != '-')) {
      std::fprintf(stderr, "xkey: cannot press '%s'\n", arg.c_str());
      return 2;
    }
    const auto sent = std::chrono::system_clock::now().time_since_epoch();
    if (tap || arg[0] == '+') XTestFakeKeyEvent(d, code, True, CurrentTime);
    if (tap || arg[0] == '-') XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
    std::printf("%s %.3f\n", arg.c_str(), std::chrono::duration<double, std::milli>(sent).count());
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
