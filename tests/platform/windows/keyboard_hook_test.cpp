// The global hotkey on Wine's desktop: the scenarios of support/hook_scenarios.h with keys sent through
// SendInput, going through the low-level keyboard hook, the hotkey table and the event thread, and a window
// of the test's own (an edit box holding the keyboard focus) standing in for the application the user types
// into.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "edit_window.h"
#include "support/hook_scenarios.h"

namespace vocadra {
namespace {

using namespace std::chrono_literals;

// One key through SendInput, as a keyboard would send it: the right-hand Alt and Ctrl are extended keys.
void key(WORD vk, bool down, WORD scan = 0) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = scan;
  input.ki.dwFlags =
      (down ? 0 : KEYEVENTF_KEYUP) | (vk == VK_RMENU || vk == VK_RCONTROL ? KEYEVENTF_EXTENDEDKEY : 0);
  ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

using hook_scenarios::Key;

// The virtual key SendInput sends for a key, and the one the window's key messages carry for it (which
// does not tell left from right).
WORD sentKey(Key k) {
  switch (k) {
    case Key::LeftCtrl:
      return VK_LCONTROL;
    case Key::RightCtrl:
      return VK_RCONTROL;
    case Key::LeftShift:
      return VK_LSHIFT;
    case Key::RightAlt:
    case Key::AltGr:
      return VK_RMENU;
    case Key::Space:
      return VK_SPACE;
    case Key::V:
      return 'V';
    case Key::F9:
      return VK_F9;
    case Key::MaskKey:
      return 0xFF;
  }
  return 0;
}
WPARAM messageKey(Key k) {
  switch (k) {
    case Key::LeftCtrl:
    case Key::RightCtrl:
      return VK_CONTROL;
    case Key::LeftShift:
      return VK_SHIFT;
    case Key::RightAlt:
    case Key::AltGr:
      return VK_MENU;
    default:
      return sentKey(k);
  }
}
std::string nameOf(WPARAM vk) {
  switch (vk) {
    case VK_CONTROL:
      return "Ctrl";
    case VK_SHIFT:
      return "Shift";
    case VK_MENU:
      return "Alt";
    case VK_SPACE:
      return "Space";
    case VK_F9:
      return "F9";
    case 'V':
      return "V";
    case 0xFF:
      return "0xFF (the mask key)";
  }
  return "vk " + std::to_string(vk);
}

class WindowsHotkey : public ::testing::TestWithParam<hook_scenarios::Scenario>,
                      protected hook_scenarios::Desktop {
 protected:
  void TearDown() override {
    for (Key k : {Key::RightAlt, Key::RightCtrl, Key::LeftCtrl, Key::LeftShift, Key::Space, Key::V, Key::F9})
      ::vocadra::key(sentKey(k), false);
    window.reset();
  }

  // A Windows keyboard sends AltGr as the left Ctrl (with a scan code of its own) and the right Alt on
  // every layout that has one, and SendInput hands the hook exactly those keys whatever layout Wine's
  // desktop has: there is nothing to switch.
  void useLayout(const char*) override {}
  void key(Key k, bool down) override {
    constexpr WORD kAltGrCtrlScan = 0x21D;
    if (k == Key::AltGr && down) ::vocadra::key(VK_LCONTROL, true, kAltGrCtrlScan);
    ::vocadra::key(sentKey(k), down);
    if (k == Key::AltGr && !down) ::vocadra::key(VK_LCONTROL, false, kAltGrCtrlScan);
  }
  // A held key repeats its key-down, here twenty times a second; the release comes once.
  void holdRepeating(Key k, std::chrono::milliseconds time) override {
    const auto until = std::chrono::steady_clock::now() + time;
    do {
      key(k, true);
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    key(k, false);
  }
  bool openWindow() override {
    window = std::make_unique<platform::wintest::EditWindow>();
    return window->focused();
  }
  std::vector<std::string> windowKeys() override {
    EXPECT_TRUE(window->drain()) << "the window never got the marker key";
    std::vector<std::string> out;
    for (const auto& [vk, down] : window->strokesBeforeMarker())
      out.push_back(nameOf(vk) + (down ? " down" : " up"));
    window->clear();
    return out;
  }
  std::string windowName(Key k) override { return nameOf(messageKey(k)); }
  std::string hookFailureLine() override { return "SetWindowsHookExW failed"; }

  std::unique_ptr<platform::wintest::EditWindow> window;
};

TEST_P(WindowsHotkey, Scenario) {
  hook_scenarios::Run(*this).play(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WindowsHotkey,
                         ::testing::ValuesIn(hook_scenarios::scenariosOn(hook_scenarios::System::Windows)),
                         hook_scenarios::nameOf);

}  // namespace
}  // namespace vocadra
