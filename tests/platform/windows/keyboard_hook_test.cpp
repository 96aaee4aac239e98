// The global hotkey on Wine's desktop: the scenarios of support/hook_scenarios.h with keys sent through
// SendInput, going through the low-level keyboard hook, the hotkey table and the event thread, and a window
// of the test's own, holding the keyboard focus, standing in for the application the user types into.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/hook_scenarios.h"

namespace vocadra {
namespace {

using namespace std::chrono_literals;

constexpr WORD kMarker = 'X';  // a key nothing binds: once the window has it, everything before it arrived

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

// A top-level window on a thread of its own that takes the keyboard focus and records every key message it
// gets.
class KeyWindow {
 public:
  struct Key {
    UINT message;
    WPARAM vk;
    bool operator==(const Key&) const = default;
  };

  KeyWindow() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(m_);
    cv_.wait_for(lock, 10s, [&] { return window_ != nullptr || failed_; });
  }
  ~KeyWindow() {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  // Whether the window exists and is the one keys go to.
  bool focused() const { return window_ && GetForegroundWindow() == window_; }

  std::vector<Key> keys() {
    std::lock_guard lock(m_);
    return keys_;
  }
  // Sends the marker key and waits until the window has its release, so every key before it has arrived.
  bool drain() {
    key(kMarker, true);
    key(kMarker, false);
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 5s, [&] {
      return std::find(keys_.begin(), keys_.end(), Key{WM_KEYUP, kMarker}) != keys_.end();
    });
  }
  // The key messages without the marker's.
  std::vector<Key> keysBeforeMarker() {
    auto all = keys();
    std::erase_if(all, [](const Key& k) { return k.vk == kMarker; });
    return all;
  }
  void clear() {
    std::lock_guard lock(m_);
    keys_.clear();
  }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<KeyWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_SYSKEYDOWN:
      case WM_SYSKEYUP: {
        std::lock_guard lock(self->m_);
        self->keys_.push_back({message, w});
        self->cv_.notify_all();
        break;
      }
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, w, l);
  }

  void serve() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VocadraHookTarget";
    RegisterClassW(&wc);  // fails harmlessly when an earlier test registered it
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"target", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200,
                                nullptr, nullptr, wc.hInstance, nullptr);
    if (hwnd) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      ShowWindow(hwnd, SW_SHOW);
      // The focus arrives through the message loop, and the desktop may hand it elsewhere once more while
      // the window appears, so it counts once it has stayed.
      int steady = 0;
      for (int i = 0; i < 500 && steady < 20; ++i) {
        if (GetForegroundWindow() == hwnd) {
          ++steady;
        } else {
          steady = 0;
          SetForegroundWindow(hwnd);
          SetFocus(hwnd);
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
      }
    }
    {
      std::lock_guard lock(m_);
      window_ = hwnd;
      failed_ = hwnd == nullptr;
    }
    cv_.notify_all();
    if (!hwnd) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  HWND window_ = nullptr;
  bool failed_ = false;
  std::vector<Key> keys_;
};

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
    window = std::make_unique<KeyWindow>();
    return window->focused();
  }
  std::vector<std::string> windowKeys() override {
    EXPECT_TRUE(window->drain()) << "the window never got the marker key";
    std::vector<std::string> out;
    for (const KeyWindow::Key& k : window->keysBeforeMarker())
      out.push_back(nameOf(k.vk) + (k.message == WM_KEYDOWN || k.message == WM_SYSKEYDOWN ? " down" : " up"));
    window->clear();
    return out;
  }
  std::string windowName(Key k) override { return nameOf(messageKey(k)); }
  std::string hookFailureLine() override { return "SetWindowsHookExW failed"; }

  std::unique_ptr<KeyWindow> window;
};

TEST_P(WindowsHotkey, Scenario) {
  hook_scenarios::Run(*this).play(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WindowsHotkey,
                         ::testing::ValuesIn(hook_scenarios::scenariosOn(hook_scenarios::System::Windows)),
                         hook_scenarios::nameOf);

}  // namespace
}  // namespace vocadra
