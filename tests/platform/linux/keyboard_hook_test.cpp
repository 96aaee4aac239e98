// The global hotkey on a real X server: the scenarios of support/hook_scenarios.h with keys pressed
// through XTest, going through the X11 hook, the hotkey table and the event thread, and a test window
// (xtarget) standing in for the application the user types into.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/hook_scenarios.h"

// Xlib's macros (None, Bool, Status) clash with the test framework's names, so X comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/linux/x11_keymap.h"

namespace vocadra {
namespace {

using namespace std::chrono_literals;
using hook_scenarios::Key;

KeySym keysymOf(Key key) {
  switch (key) {
    case Key::LeftCtrl:
      return XK_Control_L;
    case Key::RightCtrl:
      return XK_Control_R;
    case Key::LeftShift:
      return XK_Shift_L;
    case Key::RightAlt:
      return XK_Alt_R;
    case Key::AltGr:
      return XK_ISO_Level3_Shift;
    case Key::Space:
      return XK_space;
    case Key::V:
      return XK_v;
    case Key::F9:
      return XK_F9;
    case Key::MaskKey:
      break;
  }
  return NoSymbol;
}

class X11Hotkey : public ::testing::TestWithParam<hook_scenarios::Scenario>,
                  protected hook_scenarios::Desktop {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the platform suite runs on its own X server";
  }
  void TearDown() override {
    target.reset();
    for (unsigned code : held) XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (display) XSync(display, False);
    if (layoutChanged) EXPECT_EQ(std::system("setxkbmap -layout us"), 0);
    if (display) XCloseDisplay(display);
  }

  void useLayout(const char* layout) override {
    ASSERT_EQ(std::system((std::string("setxkbmap -layout ") + layout).c_str()), 0);
    layoutChanged = true;
    // A connection keeps the key map it first read: a fresh one looks keys up in the new layout.
    XCloseDisplay(display);
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
  }
  void key(Key k, bool down) override {
    const unsigned code = XKeysymToKeycode(display, keysymOf(k));
    ASSERT_NE(code, 0u) << "no key for " << static_cast<int>(k) << " in this layout";
    XTestFakeKeyEvent(display, code, down, CurrentTime);
    XSync(display, False);
    if (down) held.push_back(code);
  }
  // The server repeats the key itself once it is held past its repeat delay.
  void holdRepeating(Key k, std::chrono::milliseconds time) override {
    XkbChangeEnabledControls(display, XkbUseCoreKbd, XkbRepeatKeysMask, XkbRepeatKeysMask);
    key(k, true);
    std::this_thread::sleep_for(time);
    key(k, false);
  }
  bool openWindow() override {
    target = std::make_unique<test::Process>(std::vector<std::string>{test::toolPath("xtarget")});
    return target->waitForLine("\"ready\"", 10s);
  }
  // Taps x, which nothing binds, and reads the window's lines up to its release.
  std::vector<std::string> windowKeys() override {
    const unsigned marker = XKeysymToKeycode(display, XK_x);
    XTestFakeKeyEvent(display, marker, True, CurrentTime);
    XTestFakeKeyEvent(display, marker, False, CurrentTime);
    XSync(display, False);
    std::vector<std::string> keys;
    for (int i = 0; i < 500; ++i) {
      keys.clear();
      const std::string output = target->output();
      bool markerUp = false;
      std::size_t end = read;
      for (std::size_t at = read, next; !markerUp && (next = output.find('\n', at)) != std::string::npos;
           at = next + 1) {
        const Json line = Json::parse(output.substr(at, next - at), nullptr, false);
        end = next + 1;
        if (!line.is_object() || !line.contains("key")) continue;
        const std::string name = line["key"].get<std::string>();
        const bool down = line["down"].get<bool>();
        if (name == "x")
          markerUp = !down;
        else
          keys.push_back(name + (down ? " down" : " up"));
      }
      if (markerUp) {
        read = end;
        return keys;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the window never got the marker key: " << target->output().substr(read);
    return keys;
  }
  std::string windowName(Key k) override {
    const char* name = XKeysymToString(keysymOf(k));
    return name ? name : "(no key here)";
  }
  std::string hookFailureLine() override { return "keyboard hook failed"; }

  Display* display = nullptr;
  std::vector<unsigned> held;
  bool layoutChanged = false;
  std::unique_ptr<test::Process> target;
  std::size_t read = 0;  // how much of the window's output windowKeys() has taken
};

TEST_P(X11Hotkey, Scenario) {
  hook_scenarios::Run(*this).play(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, X11Hotkey,
                         ::testing::ValuesIn(hook_scenarios::scenariosOn(hook_scenarios::System::X11)),
                         hook_scenarios::nameOf);

TEST(X11Keymap, KeysMapToTheVirtualKeysPagesUse) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  struct Case {
    const char* layout;
    KeySym keysym;  // looked up in the first group of that layout
    std::uint16_t vk;
  };
  const Case cases[] = {
      {"us", XK_Alt_R, 0xA5},       {"us", XK_Alt_L, 0xA4},
      {"us", XK_Control_R, 0xA3},   {"us", XK_Shift_R, 0xA1},
      {"us", XK_Caps_Lock, 0x14},   {"us", XK_space, 0x20},
      {"us", XK_a, 0x41},           {"us", XK_9, 0x39},
      {"us", XK_F12, 0x7B},         {"us", XK_Super_L, 0x5B},
      {"us", XK_Return, 0x0D},      {"de", XK_ISO_Level3_Shift, 0xA5},  // AltGr is still right Alt
      {"de", XK_z, 0x5A},            // a German Z sits where the US Y is, and is still Z
      {"ru", XK_Cyrillic_ef, 0x41},  // no Latin group: letters by their US position
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::system((std::string("setxkbmap -layout ") + c.layout).c_str()), 0);
    XSync(d, False);
    platform::X11Keymap map;
    ASSERT_TRUE(map.load(d));
    const unsigned kc = XKeysymToKeycode(d, c.keysym);
    ASSERT_NE(kc, 0u) << c.layout << " " << XKeysymToString(c.keysym);
    EXPECT_EQ(map.virtualKey(kc), c.vk) << c.layout << " " << XKeysymToString(c.keysym);
  }
  ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace vocadra
