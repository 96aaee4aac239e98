// The global hotkey on Wine's desktop: keys sent with SendInput go through the low-level keyboard hook, the
// hotkey table and the event thread, and a window of the test's own, holding the keyboard focus, stands in
// for the application the user types into.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "hotkey/service.h"
#include "platform/key_injection.h"
#include "platform/keyboard_hook.h"
#include "support/temp_folder.h"

namespace vocadra {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

constexpr WORD kMarker = 'X';  // a key nothing binds: once the window has it, everything before it arrived

class RecordingSink final : public core::EventSink {
 public:
  void emit(const std::string& name, const Json&) override {
    std::lock_guard lock(m_);
    events_.push_back(name);
    cv_.notify_all();
  }
  // The events once `n` have arrived (or after a few seconds, whatever is there).
  Events waitFor(std::size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, 5s, [&] { return events_.size() >= n; });
    return events_;
  }
  Events take() {
    std::lock_guard lock(m_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  Events events_;
};

// One key through SendInput, as a keyboard would send it: the right-hand Alt and Ctrl are extended keys.
void key(WORD vk, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags =
      (down ? 0 : KEYEVENTF_KEYUP) | (vk == VK_RMENU || vk == VK_RCONTROL ? KEYEVENTF_EXTENDEDKEY : 0);
  ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}
void tap(WORD vk, std::chrono::milliseconds hold) {
  key(vk, true);
  std::this_thread::sleep_for(hold);
  key(vk, false);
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

class WindowsKeyboardHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.setEchoToStandardError(getenv("HOOK_DEBUG") != nullptr);
    log.startUp(temp.path());
    service = std::make_unique<hotkey::HotkeyService>(
        sink, log, hotkey::HotkeyService::Platform{platform::makeKeyboardHook, platform::makeKeyInjector});
    service->addCommands(dispatcher);
  }
  void TearDown() override {
    service.reset();
    for (int vk : {VK_RMENU, VK_RCONTROL, VK_LCONTROL, VK_LSHIFT, VK_SPACE, int('V')})
      key(static_cast<WORD>(vk), false);
  }

  core::CommandResult call(std::string_view name, const char* json) {
    core::CommandResult out;
    dispatcher.call(name, Json::parse(json), [&](core::CommandResult r) { out = std::move(r); });
    return out;
  }

  // Registers and waits until the hook reports itself installed (or reinstalled).
  void registerHotkey(const char* json) {
    const int before = countLines("keyboard hook");
    ASSERT_TRUE(call("start_hotkey", json).ok) << json;
    for (int i = 0; i < 500 && countLines("keyboard hook") == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(countLines("keyboard hook"), before) << "the hook did not come up";
    ASSERT_EQ(countLines("SetWindowsHookExW failed"), 0);
  }

  int countLines(const std::string& needle) {
    std::ifstream in(temp.path() / "vocadra.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
    return n;
  }

  testing::TempFolder temp{"vocadra-hook"};
  core::DiagnosticLog log;
  RecordingSink sink;
  core::TaskPool pool;
  core::Dispatcher dispatcher{pool};
  std::unique_ptr<hotkey::HotkeyService> service;
};

TEST_F(WindowsKeyboardHookTest, RightAltHoldTapsAndLock) {
  registerHotkey(R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push"})");

  tap(VK_RMENU, 1000ms);
  EXPECT_EQ(sink.waitFor(2), (Events{"dictation:start", "dictation:stop"})) << "hold 1 s";
  sink.take();

  tap(VK_RMENU, 100ms);
  std::this_thread::sleep_for(150ms);
  tap(VK_RMENU, 100ms);
  EXPECT_EQ(sink.waitFor(3), (Events{"dictation:start", "dictation:stop", "dictation:start"}))
      << "double tap";
  std::this_thread::sleep_for(400ms);
  tap(VK_RMENU, 100ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink.waitFor(4).size(), 4u);
  EXPECT_EQ(sink.take().back(), "dictation:stop") << "the press after a lock stops, its release does nothing";

  std::this_thread::sleep_for(400ms);
  tap(VK_RMENU, 250ms);
  tap(VK_RMENU, 60ms);
  EXPECT_EQ(sink.waitFor(4),
            (Events{"dictation:start", "dictation:stop", "dictation:start", "dictation:stop"}))
      << "a long press leaves no tap to pair with";
}

TEST_F(WindowsKeyboardHookTest, ToggleModeIgnoresRepeatsAndReleases) {
  registerHotkey(R"({"binding":{"kind":"modifier","key":"rctrl"},"mode":"toggle"})");
  // A held key repeats its key-down; the release comes once.
  for (int i = 0; i < 4; ++i) key(VK_RCONTROL, true);
  key(VK_RCONTROL, false);
  EXPECT_EQ(sink.waitFor(1), Events{"dictation:start"});
  tap(VK_RCONTROL, 50ms);
  EXPECT_EQ(sink.waitFor(2), (Events{"dictation:start", "dictation:stop"}));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.take().size(), 2u) << "repeats and releases raise nothing";
}

TEST_F(WindowsKeyboardHookTest, PauseStopAndTheSameKeyInBothSlots) {
  registerHotkey(R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"toggle"})");
  registerHotkey(R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"toggle","action":"note"})");
  EXPECT_EQ(countLines("keyboard hook reinstalled"), 1) << "the second registration reinstalls the hook";
  tap(VK_RMENU, 30ms);
  EXPECT_EQ(sink.waitFor(2), (Events{"dictation:start", "note:start"}));
  sink.take();

  ASSERT_TRUE(call("set_hotkey_paused", R"({"paused":true})").ok);
  tap(VK_RMENU, 30ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(sink.take().empty()) << "paused";
  ASSERT_TRUE(call("set_hotkey_paused", R"({"paused":false})").ok);

  ASSERT_TRUE(call("stop_hotkey", R"({"action":"note"})").ok);
  tap(VK_RMENU, 30ms);
  EXPECT_EQ(sink.waitFor(1), Events{"dictation:stop"});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.take(), Events{"dictation:stop"}) << "the note slot is gone";

  service.reset();
  EXPECT_EQ(countLines("[hotkey] hook thread exited"), 1) << "the hook goes with the service";
}

// The service may go away while the hook thread it just started is still setting up: the stop must not
// be lost, or the service would wait for that thread for ever.
TEST_F(WindowsKeyboardHookTest, AServiceGoneRightAfterRegisteringTakesItsHookThreadAlong) {
  for (int i = 0; i < 20; ++i) {
    auto quick = std::make_unique<hotkey::HotkeyService>(
        sink, log, hotkey::HotkeyService::Platform{platform::makeKeyboardHook, platform::makeKeyInjector});
    core::Dispatcher commands{pool};
    quick->addCommands(commands);
    commands.call("start_hotkey",
                  Json::parse(R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push"})"),
                  [](core::CommandResult r) { ASSERT_TRUE(r.ok); });
    quick.reset();
  }
}

class WindowsHookTargetTest : public WindowsKeyboardHookTest {
 protected:
  void SetUp() override {
    WindowsKeyboardHookTest::SetUp();
    window = std::make_unique<KeyWindow>();
    ASSERT_TRUE(window->focused()) << "the test window could not take the keyboard focus";
  }
  void TearDown() override {
    WindowsKeyboardHookTest::TearDown();
    window.reset();
  }

  std::unique_ptr<KeyWindow> window;
};

using Key = KeyWindow::Key;

TEST_F(WindowsHookTargetTest, MatchingChordIsHiddenFromTheWindowDownRepeatsAndUp) {
  registerHotkey(
      R"({"binding":{"kind":"chord","vk":32,"mods":{"ctrl":true,"shift":false,"alt":false,"win":false}},"mode":"push"})");
  key(VK_LCONTROL, true);
  for (int i = 0; i < 3; ++i) key(VK_SPACE, true);  // a held Space repeats
  std::this_thread::sleep_for(300ms);
  key(VK_SPACE, false);
  key(VK_LCONTROL, false);
  ASSERT_TRUE(window->drain());
  EXPECT_EQ(sink.waitFor(2), (Events{"dictation:start", "dictation:stop"}));
  EXPECT_EQ(window->keysBeforeMarker(), (std::vector<Key>{{WM_KEYDOWN, VK_CONTROL}, {WM_KEYUP, VK_CONTROL}}))
      << "only the modifier reaches the window";
}

TEST_F(WindowsHookTargetTest, MismatchedChordReachesTheWindowAndIsLoggedAtMostEveryTwoSeconds) {
  registerHotkey(
      R"({"binding":{"kind":"chord","vk":32,"mods":{"ctrl":true,"shift":false,"alt":false,"win":false}},"mode":"push"})");
  key(VK_LCONTROL, true);
  key(VK_LSHIFT, true);
  for (int i = 0; i < 3; ++i) tap(VK_SPACE, 30ms);
  key(VK_LSHIFT, false);
  key(VK_LCONTROL, false);
  ASSERT_TRUE(window->drain());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(sink.take().empty());
  const auto keys = window->keysBeforeMarker();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), Key{WM_KEYDOWN, VK_SPACE}), 3);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), Key{WM_KEYUP, VK_SPACE}), 3);
  EXPECT_EQ(countLines("modifiers don't match"), 1);
}

TEST_F(WindowsHookTargetTest, AChordWithoutModifiersActsOnlyOnTheBareKey) {
  registerHotkey(R"({"binding":{"kind":"chord","vk":120},"mode":"toggle"})");
  key(VK_LCONTROL, true);
  tap(VK_F9, 20ms);
  key(VK_LCONTROL, false);
  tap(VK_F9, 20ms);
  ASSERT_TRUE(window->drain());
  EXPECT_EQ(sink.waitFor(1), Events{"dictation:start"});
  const auto keys = window->keysBeforeMarker();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), Key{WM_KEYDOWN, VK_F9}), 1) << "Ctrl+F9 passes, F9 is taken";

  ASSERT_TRUE(call("stop_hotkey", "{}").ok);
  window->clear();
  tap(VK_F9, 20ms);
  ASSERT_TRUE(window->drain());
  EXPECT_EQ(window->keysBeforeMarker(), (std::vector<Key>{{WM_KEYDOWN, VK_F9}, {WM_KEYUP, VK_F9}}))
      << "a cleared chord is no longer hidden";
  EXPECT_EQ(sink.take(), Events{"dictation:start"});
}

TEST_F(WindowsHookTargetTest, ThePastesOwnCtrlVMatchesAChordBoundToIt) {
  registerHotkey(
      R"({"binding":{"kind":"chord","vk":86,"mods":{"ctrl":true,"shift":false,"alt":false,"win":false}},"mode":"toggle"})");
  platform::makeKeyInjector()->pasteChord(platform::PasteKeys::CtrlV);
  ASSERT_TRUE(window->drain());
  EXPECT_EQ(sink.waitFor(1), Events{"dictation:start"});
  EXPECT_EQ(window->keysBeforeMarker(), (std::vector<Key>{{WM_KEYDOWN, VK_CONTROL}, {WM_KEYUP, VK_CONTROL}}));
}

// Every Alt press the hotkey acts on, repeats included, comes after a press and release of an unassigned
// key (so the Alt release does not follow the Alt press directly and open the focused window's menu bar),
// and the Alt key itself still reaches the window.
TEST_F(WindowsHookTargetTest, EachRightAltPressComesAfterTheMaskKeyAndStillReachesTheWindow) {
  registerHotkey(R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push"})");
  key(VK_RMENU, true);
  key(VK_RMENU, true);  // a repeat
  key(VK_RMENU, false);
  ASSERT_TRUE(window->drain());
  std::vector<std::pair<WPARAM, bool>> strokes;
  for (const Key& k : window->keysBeforeMarker())
    strokes.emplace_back(k.vk, k.message == WM_KEYDOWN || k.message == WM_SYSKEYDOWN);
  EXPECT_EQ(strokes, (std::vector<std::pair<WPARAM, bool>>{{0xFF, true},
                                                           {0xFF, false},
                                                           {VK_MENU, true},
                                                           {0xFF, true},
                                                           {0xFF, false},
                                                           {VK_MENU, true},
                                                           {VK_MENU, false}}));
  EXPECT_EQ(sink.waitFor(2), (Events{"dictation:start", "dictation:stop"}));
}

}  // namespace
}  // namespace vocadra
