// The global hotkey on a real X server: keys pressed through XTest go through the X11 hook, the hotkey
// table and the event thread, and a test window stands in for the application the user types into.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "hotkey/service.h"
#include "platform/key_injection.h"
#include "platform/keyboard_hook.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

// Xlib's macros (None, Bool, Status) clash with the test framework's names, so X comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/linux/x11_keymap.h"

namespace vocadra {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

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

class KeyboardHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the platform suite runs on its own X server";
    log.setEchoToStandardError(getenv("HOOK_DEBUG") != nullptr);
    log.startUp(folder);
    service = std::make_unique<hotkey::HotkeyService>(
        sink, log, hotkey::HotkeyService::Platform{platform::makeKeyboardHook, platform::makeKeyInjector});
    service->addCommands(dispatcher);
  }
  void TearDown() override {
    service.reset();
    releaseAll();
    if (display) XCloseDisplay(display);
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
    ASSERT_EQ(countLines("keyboard hook failed"), 0);
  }

  int countLines(const std::string& needle) {
    std::ifstream in(folder / "vocadra.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
    return n;
  }

  unsigned keycode(KeySym keysym) { return XKeysymToKeycode(display, keysym); }
  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(display, keycode(keysym), down, CurrentTime);
    XFlush(display);
    if (down) held.push_back(keysym);
  }
  void tap(KeySym keysym, std::chrono::milliseconds hold) {
    key(keysym, true);
    std::this_thread::sleep_for(hold);
    key(keysym, false);
  }
  void releaseAll() {
    for (KeySym k : held) XTestFakeKeyEvent(display, keycode(k), False, CurrentTime);
    held.clear();
    if (display) XSync(display, False);
  }

  Display* display = nullptr;
  std::vector<KeySym> held;
  testing::TempFolder temp{"vocadra-hook"};
  const std::filesystem::path& folder = temp.path();
  core::DiagnosticLog log;
  RecordingSink sink;
  core::TaskPool pool;
  core::Dispatcher dispatcher{pool};
  std::unique_ptr<hotkey::HotkeyService> service;
};

TEST_F(KeyboardHookTest, RightAltHoldTapsAndLock) {
  registerHotkey(R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push"})");

  tap(XK_Alt_R, 1000ms);
  EXPECT_EQ(sink.waitFor(2), (Events{"dictation:start", "dictation:stop"})) << "hold 1 s";
  sink.take();

  tap(XK_Alt_R, 100ms);
  std::this_thread::sleep_for(150ms);
  tap(XK_Alt_R, 100ms);
  EXPECT_EQ(sink.waitFor(3), (Events{"dictation:start", "dictation:stop", "dictation:start"}))
      << "double tap";
  std::this_thread::sleep_for(400ms);
  tap(XK_Alt_R, 100ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink.waitFor(4).size(), 4u);
  EXPECT_EQ(sink.take().back(), "dictation:stop") << "the press after a lock stops, its release does nothing";

  std::this_thread::sleep_for(400ms);
  tap(XK_Alt_R, 250ms);
  tap(XK_Alt_R, 60ms);
  EXPECT_EQ(sink.waitFor(4),
            (Events{"dictation:start", "dictation:stop", "dictation:start", "dictation:stop"}))
      << "a long press leaves no tap to pair with";
}

TEST_F(KeyboardHookTest, ToggleModeAndAutoRepeat) {
  registerHotkey(R"({"binding":{"kind":"modifier","key":"rctrl"},"mode":"toggle"})");
  // Held long enough for the server's auto-repeat to kick in.
  XkbChangeEnabledControls(display, XkbUseCoreKbd, XkbRepeatKeysMask, XkbRepeatKeysMask);
  tap(XK_Control_R, 900ms);
  EXPECT_EQ(sink.waitFor(1), Events{"dictation:start"});
  tap(XK_Control_R, 50ms);
  EXPECT_EQ(sink.waitFor(2), (Events{"dictation:start", "dictation:stop"}));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.take().size(), 2u) << "auto-repeat and releases raise nothing";
}

TEST_F(KeyboardHookTest, ModifierBindingWorksWhenRightAltIsAltGr) {
  ASSERT_EQ(std::system("setxkbmap -layout de"), 0);
  registerHotkey(R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"toggle"})");
  const unsigned altGr = XKeysymToKeycode(display, XK_ISO_Level3_Shift);
  ASSERT_NE(altGr, 0u);
  XTestFakeKeyEvent(display, altGr, True, CurrentTime);
  XTestFakeKeyEvent(display, altGr, False, CurrentTime);
  XSync(display, False);
  EXPECT_EQ(sink.waitFor(1), Events{"dictation:start"});
  ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
}

TEST_F(KeyboardHookTest, PauseStopAndTheSameKeyInBothSlots) {
  registerHotkey(R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"toggle"})");
  registerHotkey(R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"toggle","action":"note"})");
  tap(XK_Alt_R, 30ms);
  EXPECT_EQ(sink.waitFor(2), (Events{"dictation:start", "note:start"}));
  // The release must be seen before pausing: a release that arrives while paused leaves the key held.
  std::this_thread::sleep_for(200ms);
  sink.take();

  ASSERT_TRUE(call("set_hotkey_paused", R"({"paused":true})").ok);
  tap(XK_Alt_R, 30ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(sink.take().empty()) << "paused";
  ASSERT_TRUE(call("set_hotkey_paused", R"({"paused":false})").ok);

  ASSERT_TRUE(call("stop_hotkey", R"({"action":"note"})").ok);
  tap(XK_Alt_R, 30ms);
  EXPECT_EQ(sink.waitFor(1), Events{"dictation:stop"});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.take(), Events{"dictation:stop"}) << "the note slot is gone";
}

// A window that takes the keyboard focus and reports every key it gets.
class TargetWindowTest : public KeyboardHookTest {
 protected:
  void SetUp() override {
    KeyboardHookTest::SetUp();
    target = std::make_unique<test::Process>(std::vector<std::string>{test::toolPath("xtarget")});
    ASSERT_TRUE(target->waitForLine("\"ready\"", 10s)) << target->output();
  }
  void TearDown() override {
    target.reset();
    KeyboardHookTest::TearDown();
  }
  std::unique_ptr<test::Process> target;
};

TEST_F(TargetWindowTest, MatchingChordIsHiddenFromTheWindowAndRaisesEvents) {
  registerHotkey(
      R"({"binding":{"kind":"chord","vk":32,"mods":{"ctrl":true,"shift":false,"alt":false,"win":false}},"mode":"push"})");
  key(XK_Control_L, true);
  tap(XK_space, 80ms);
  key(XK_Control_L, false);
  tap(XK_x, 20ms);  // a marker: everything before it has been delivered once it shows up
  ASSERT_TRUE(target->waitForLine("\"key\":\"x\"", 5s)) << target->output();
  EXPECT_EQ(sink.waitFor(2), (Events{"dictation:start", "dictation:stop"}));
  EXPECT_EQ(target->output().find("\"space\""), std::string::npos) << target->output();
  EXPECT_NE(target->output().find("\"Control_L\""), std::string::npos) << "modifiers still reach the window";
}

TEST_F(TargetWindowTest, AHeldChordIsOnePressAndOneReleaseWhateverTheAutoRepeat) {
  registerHotkey(
      R"({"binding":{"kind":"chord","vk":32,"mods":{"ctrl":true,"shift":false,"alt":false,"win":false}},"mode":"push"})");
  XkbChangeEnabledControls(display, XkbUseCoreKbd, XkbRepeatKeysMask, XkbRepeatKeysMask);
  key(XK_Control_L, true);
  tap(XK_space, 1200ms);  // well past the repeat delay: the server repeats the grabbed key meanwhile
  key(XK_Control_L, false);
  tap(XK_x, 20ms);
  ASSERT_TRUE(target->waitForLine("\"key\":\"x\"", 5s)) << target->output();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.take(), (Events{"dictation:start", "dictation:stop"}));
}

TEST_F(TargetWindowTest, MismatchedChordReachesTheWindowAndIsLoggedAtMostEveryTwoSeconds) {
  registerHotkey(
      R"({"binding":{"kind":"chord","vk":32,"mods":{"ctrl":true,"shift":false,"alt":false,"win":false}},"mode":"push"})");
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  for (int i = 0; i < 3; ++i) tap(XK_space, 30ms);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  tap(XK_x, 20ms);
  ASSERT_TRUE(target->waitForLine("\"key\":\"x\"", 5s)) << target->output();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(sink.take().empty());
  std::size_t spaces = 0;
  for (std::size_t at = 0; (at = target->output().find("\"key\":\"space\",", at)) != std::string::npos; ++at)
    ++spaces;
  EXPECT_EQ(spaces, 6u) << "three presses and releases of Space reach the window";
  EXPECT_EQ(countLines("modifiers don't match"), 1);
}

TEST_F(TargetWindowTest, ClearedChordIsNoLongerHidden) {
  registerHotkey(R"({"binding":{"kind":"chord","vk":120},"mode":"toggle"})");
  ASSERT_TRUE(call("stop_hotkey", "{}").ok);
  tap(XK_F9, 20ms);
  ASSERT_TRUE(target->waitForLine("\"key\":\"F9\"", 5s)) << target->output();
  EXPECT_TRUE(sink.take().empty());
}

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
