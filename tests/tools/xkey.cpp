// Presses keys and moves the mouse through XTest, as a user's keyboard and mouse would.
//   xkey +Alt_R sleep:500 -Alt_R     down, wait, up (keysym names as X writes them)
//   xkey tap:space                   down and up
//   xkey move:400,300 +button:1 move:500,350 -button:1
//                                    the pointer to a screen position, a mouse button down and up
// After each key event it prints the wall-clock time just before it was sent, "<arg> <ms since epoch>", so
// latency benchmarks can measure from the moment the key went to the server.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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
    const bool tap = arg.rfind("tap:", 0) == 0;
    const std::string name = tap ? arg.substr(4) : arg.substr(1);
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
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
