#pragma once

// The global hotkey on a real desktop, as one table of scenarios that each system's platform test runs
// with its own keys: what is registered, pressed and released, and what the hotkey raises and lets through
// to the focused window. The system's test says how a key is pressed there (XTest on X11, SendInput under
// Wine), what "held long enough to repeat" means, and how the window it opens reports the keys it got.
// A scenario that cannot run on one of the systems says why in the table.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hotkey/service.h"
#include "platform/key_injection.h"
#include "platform/keyboard_hook.h"
#include "support/recording.h"
#include "support/temp_folder.h"

namespace vocadra::hook_scenarios {

using namespace std::chrono_literals;

enum class System { X11, Windows };

// The keys the scenarios press, by what they are on a keyboard; each system's test knows their codes.
enum class Key {
  LeftCtrl,
  RightCtrl,
  LeftShift,
  RightAlt,
  AltGr,  // the right Alt key of a layout where it is AltGr (the scenario's layout says which)
  Space,
  V,
  F9,
  MaskKey,  // the unassigned key the hotkey presses before an Alt press it acts on
};

// One key as the focused window saw it.
struct Stroke {
  Key key;
  bool down;
};

struct Step {
  enum class Do {
    Register,      // start_hotkey with `text` as its arguments, until the hook is (re)installed
    Call,          // the command `text` with `args`, which must succeed
    Down,          // `key` pressed
    Up,            // `key` released
    Tap,           // `key` pressed, held for `time`, released
    Hold,          // `key` held for `time` as a keyboard holds it, repeating, then released
    Paste,         // the paste's own Ctrl+V, sent by the system's key injector
    Wait,          // `time` passes
    Events,        // the events raised since the last check are exactly `events` (and no more follow)
    Window,        // the keys the window got since the last check are exactly `strokes`
    LogLines,      // the log has `count` lines holding `text`
    EndService,    // the hotkey service goes away
    QuickServices  // `count` services each register and go away at once, while their hook thread starts
  } what;
  Key key = Key::Space;
  std::chrono::milliseconds time{0};
  std::string text{};
  std::string args{};
  std::vector<std::string> events{};
  std::vector<Stroke> strokes{};
  int count = 0;
  std::string why{};  // said when the step's check fails
};

inline Step registered(std::string args) {
  return {.what = Step::Do::Register, .text = std::move(args)};
}
inline Step called(std::string command, std::string args) {
  return {.what = Step::Do::Call, .text = std::move(command), .args = std::move(args)};
}
inline Step down(Key key) {
  return {.what = Step::Do::Down, .key = key};
}
inline Step up(Key key) {
  return {.what = Step::Do::Up, .key = key};
}
inline Step tap(Key key, std::chrono::milliseconds hold) {
  return {.what = Step::Do::Tap, .key = key, .time = hold};
}
inline Step held(Key key, std::chrono::milliseconds hold) {
  return {.what = Step::Do::Hold, .key = key, .time = hold};
}
inline Step pasted() {
  return {.what = Step::Do::Paste};
}
inline Step idle(std::chrono::milliseconds time) {
  return {.what = Step::Do::Wait, .time = time};
}
inline Step events(std::vector<std::string> names, std::string why = "") {
  return {.what = Step::Do::Events, .events = std::move(names), .why = std::move(why)};
}
inline Step window(std::vector<Stroke> strokes, std::string why = "") {
  return {.what = Step::Do::Window, .strokes = std::move(strokes), .why = std::move(why)};
}
inline Step logged(std::string line, int count, std::string why = "") {
  return {.what = Step::Do::LogLines, .text = std::move(line), .count = count, .why = std::move(why)};
}
inline Step serviceEnds() {
  return {.what = Step::Do::EndService};
}
inline Step quickServices(int count) {
  return {.what = Step::Do::QuickServices, .count = count};
}

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  bool window = false;             // a focused window of the test's own stands for the application
  const char* layout = nullptr;    // the keyboard layout the desktop needs, where it matters
  const char* notOnX11 = nullptr;  // why the scenario cannot run there
  const char* notOnWindows = nullptr;
};

inline constexpr const char* kStart = "dictation:start";
inline constexpr const char* kStop = "dictation:stop";
inline constexpr const char* kCtrlSpacePush =
    R"({"binding":{"kind":"chord","vk":32,"mods":{"ctrl":true,"shift":false,"alt":false,"win":false}},"mode":"push"})";
inline constexpr const char* kCtrlVToggle =
    R"({"binding":{"kind":"chord","vk":86,"mods":{"ctrl":true,"shift":false,"alt":false,"win":false}},"mode":"toggle"})";
inline constexpr const char* kRightAltPush = R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push"})";
inline constexpr const char* kRightAltToggle =
    R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"toggle"})";

inline std::vector<Scenario> allScenarios() {
  const Key ralt = Key::RightAlt, rctrl = Key::RightCtrl, ctrl = Key::LeftCtrl, shift = Key::LeftShift,
            space = Key::Space, f9 = Key::F9, mask = Key::MaskKey;
  return {
      {.name = "RightAltHoldTapsAndLock",
       .steps = {registered(kRightAltPush), tap(ralt, 1000ms), events({kStart, kStop}, "hold 1 s"),
                 tap(ralt, 100ms), idle(150ms), tap(ralt, 100ms),
                 events({kStart, kStop, kStart}, "double tap"), idle(400ms), tap(ralt, 100ms), idle(300ms),
                 events({kStop}, "the press after a lock stops, its release does nothing"), idle(400ms),
                 tap(ralt, 250ms), tap(ralt, 60ms),
                 events({kStart, kStop, kStart, kStop}, "a long press leaves no tap to pair with")}},
      {.name = "ToggleModeIgnoresRepeatsAndReleases",
       .steps = {registered(R"({"binding":{"kind":"modifier","key":"rctrl"},"mode":"toggle"})"),
                 held(rctrl, 900ms), events({kStart}), tap(rctrl, 50ms),
                 events({kStop}, "repeats and releases raise nothing")}},
      {.name = "ModifierBindingWorksWhenRightAltIsAltGr",
       .steps = {registered(kRightAltToggle), down(Key::AltGr), up(Key::AltGr), events({kStart})},
       .layout = "de"},
      {.name = "PauseStopAndTheSameKeyInBothSlots",
       .steps = {registered(kRightAltToggle),
                 registered(
                     R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"toggle","action":"note"})"),
                 logged("keyboard hook reinstalled", 1, "the second registration reinstalls the hook"),
                 // The check waits a little for strays, so the release is seen before pausing: a release that
                 // arrives while paused would leave the key held.
                 tap(ralt, 30ms), events({kStart, "note:start"}),
                 called("set_hotkey_paused", R"({"paused":true})"), tap(ralt, 30ms), events({}, "paused"),
                 called("set_hotkey_paused", R"({"paused":false})"),
                 called("stop_hotkey", R"({"action":"note"})"), tap(ralt, 30ms),
                 events({kStop}, "the note slot is gone"), serviceEnds(),
                 logged("[hotkey] hook thread exited", 1, "the hook goes with the service")}},
      // The service may go away while the hook thread it just started is still setting up: the stop must
      // not be lost, or the service would wait for that thread for ever.
      {.name = "AServiceGoneRightAfterRegisteringTakesItsHookThreadAlong", .steps = {quickServices(20)}},
      {.name = "MatchingChordIsHiddenFromTheWindow",
       .steps = {registered(kCtrlSpacePush), down(ctrl), tap(space, 80ms), up(ctrl),
                 window({{ctrl, true}, {ctrl, false}}, "only the modifier reaches the window"),
                 events({kStart, kStop})},
       .window = true},
      {.name = "AHeldChordIsOnePressAndOneReleaseWhateverTheRepeats",
       .steps = {registered(kCtrlSpacePush), down(ctrl), held(space, 1200ms), up(ctrl),
                 window({{ctrl, true}, {ctrl, false}}, "the repeats are hidden too"),
                 events({kStart, kStop})},
       .window = true},
      {.name = "MismatchedChordReachesTheWindowAndIsLoggedAtMostEveryTwoSeconds",
       .steps = {registered(kCtrlSpacePush), down(ctrl), down(shift), tap(space, 30ms), tap(space, 30ms),
                 tap(space, 30ms), up(shift), up(ctrl),
                 window({{ctrl, true},
                         {shift, true},
                         {space, true},
                         {space, false},
                         {space, true},
                         {space, false},
                         {space, true},
                         {space, false},
                         {shift, false},
                         {ctrl, false}},
                        "three presses and releases of Space reach the window"),
                 events({}), logged("modifiers don't match", 1)},
       .window = true},
      {.name = "AChordWithoutModifiersActsOnlyOnTheBareKeyUntilCleared",
       .steps = {registered(R"({"binding":{"kind":"chord","vk":120},"mode":"toggle"})"), down(ctrl),
                 tap(f9, 20ms), up(ctrl), tap(f9, 20ms),
                 window({{ctrl, true}, {f9, true}, {f9, false}, {ctrl, false}},
                        "Ctrl+F9 passes, F9 is taken"),
                 events({kStart}), called("stop_hotkey", "{}"), tap(f9, 20ms),
                 window({{f9, true}, {f9, false}}, "a cleared chord is no longer hidden"), events({})},
       .window = true},
      {.name = "ThePastesOwnCtrlVMatchesAChordBoundToIt",
       .steps = {registered(kCtrlVToggle), pasted(), window({{ctrl, true}, {ctrl, false}}), events({kStart})},
       .window = true},
      // Every Alt press the hotkey acts on, repeats included, comes after a press and release of an
      // unassigned key (so the Alt release does not follow the Alt press directly and open the focused
      // window's menu bar), and the Alt key itself still reaches the window.
      {.name = "EachRightAltPressComesAfterTheMaskKeyAndStillReachesTheWindow",
       .steps = {registered(kRightAltPush), down(ralt), down(ralt) /* a repeat */, up(ralt),
                 window({{mask, true},
                         {mask, false},
                         {ralt, true},
                         {mask, true},
                         {mask, false},
                         {ralt, true},
                         {ralt, false}}),
                 events({kStart, kStop})},
       .window = true,
       .notOnX11 = "a lone Alt opens no menu bar on X11, so the key injector there sends no mask key"},
  };
}

inline std::vector<Scenario> scenariosOn(System system) {
  std::vector<Scenario> out;
  for (auto& s : allScenarios())
    if (!(system == System::X11 ? s.notOnX11 : s.notOnWindows)) out.push_back(std::move(s));
  return out;
}

inline std::string nameOf(const ::testing::TestParamInfo<Scenario>& info) {
  return info.param.name;
}

// What a system's test gives the scenarios: its keys and a window of its own.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Before anything is registered: the keyboard layout the scenario needs.
  virtual void useLayout(const char* layout) = 0;
  virtual void key(Key key, bool down) = 0;
  // Held for `time` as a keyboard holds a key, its press repeating meanwhile, then released.
  virtual void holdRepeating(Key key, std::chrono::milliseconds time) = 0;
  // A window that takes the keyboard focus and notes every key it gets; false when it cannot.
  virtual bool openWindow() = 0;
  // The keys the window got since the last call ("<name> down", "<name> up"), once every key sent before
  // has arrived.
  virtual std::vector<std::string> windowKeys() = 0;
  // How windowKeys() names a key.
  virtual std::string windowName(Key key) = 0;
  // What the hook logs when it cannot be installed.
  virtual std::string hookFailureLine() = 0;
};

// Runs one scenario with the real hotkey service on the system's own hook and key injector.
class Run {
 public:
  explicit Run(Desktop& desktop) : desktop_(desktop) {
    log_.setEchoToStandardError(std::getenv("HOOK_DEBUG") != nullptr);
    log_.startUp(temp_.path());
    service_ = makeService();
    service_->addCommands(dispatcher_);
  }

  void play(const Scenario& scenario) {
    if (scenario.layout) desktop_.useLayout(scenario.layout);
    if (scenario.window) {
      ASSERT_TRUE(desktop_.openWindow()) << "the test window could not take the focus";
    }
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      step(scenario.steps[i]);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

 private:
  std::unique_ptr<hotkey::HotkeyService> makeService() {
    return std::make_unique<hotkey::HotkeyService>(
        sink_, log_, hotkey::HotkeyService::Platform{platform::makeKeyboardHook, platform::makeKeyInjector});
  }

  core::CommandResult call(std::string_view name, const std::string& json) {
    core::CommandResult out;
    dispatcher_.call(name, Json::parse(json), [&](core::CommandResult r) { out = std::move(r); });
    return out;
  }

  int countLines(const std::string& needle) const {
    std::ifstream in(temp_.path() / core::kLogFileName);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
    return n;
  }

  // Registers and waits until the hook reports itself installed (or reinstalled).
  void registerHotkey(const std::string& json) {
    const int before = countLines("keyboard hook");
    ASSERT_TRUE(call("start_hotkey", json).ok) << json;
    for (int i = 0; i < 500 && countLines("keyboard hook") == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(countLines("keyboard hook"), before) << "the hook did not come up";
    ASSERT_EQ(countLines(desktop_.hookFailureLine()), 0);
  }

  // The events since the last check, once `count` of them are in and a little longer for any that should
  // not come.
  std::vector<std::string> newEvents(std::size_t count) {
    sink_.waitFor(seen_ + count);
    std::this_thread::sleep_for(count == 0 ? 300ms : 200ms);
    const auto names = sink_.names();
    std::vector<std::string> out(names.begin() + static_cast<std::ptrdiff_t>(seen_), names.end());
    seen_ = names.size();
    return out;
  }

  void quickServices(int count) {
    for (int i = 0; i < count; ++i) {
      auto quick = makeService();
      core::Dispatcher commands{pool_};
      quick->addCommands(commands);
      commands.call("start_hotkey", Json::parse(kRightAltPush),
                    [](core::CommandResult r) { ASSERT_TRUE(r.ok); });
      quick.reset();
    }
  }

  void step(const Step& s) {
    switch (s.what) {
      case Step::Do::Register:
        return registerHotkey(s.text);
      case Step::Do::Call:
        ASSERT_TRUE(call(s.text, s.args).ok) << s.text << " " << s.args;
        return;
      case Step::Do::Down:
      case Step::Do::Up:
        return desktop_.key(s.key, s.what == Step::Do::Down);
      case Step::Do::Tap:
        desktop_.key(s.key, true);
        std::this_thread::sleep_for(s.time);
        return desktop_.key(s.key, false);
      case Step::Do::Hold:
        return desktop_.holdRepeating(s.key, s.time);
      case Step::Do::Paste:
        return platform::makeKeyInjector()->pasteChord(platform::PasteKeys::CtrlV);
      case Step::Do::Wait:
        std::this_thread::sleep_for(s.time);
        return;
      case Step::Do::Events:
        EXPECT_EQ(newEvents(s.events.size()), s.events) << s.why;
        return;
      case Step::Do::Window: {
        std::vector<std::string> expected;
        for (const Stroke& k : s.strokes)
          expected.push_back(desktop_.windowName(k.key) + (k.down ? " down" : " up"));
        EXPECT_EQ(desktop_.windowKeys(), expected) << s.why;
        return;
      }
      case Step::Do::LogLines:
        EXPECT_EQ(countLines(s.text), s.count) << s.why;
        return;
      case Step::Do::EndService:
        service_.reset();
        return;
      case Step::Do::QuickServices:
        return quickServices(s.count);
    }
  }

  Desktop& desktop_;
  testing::TempFolder temp_{"vocadra-hook"};
  core::DiagnosticLog log_;
  testing::RecordingSink sink_;
  std::size_t seen_ = 0;  // events already checked
  core::TaskPool pool_;
  core::Dispatcher dispatcher_{pool_};
  std::unique_ptr<hotkey::HotkeyService> service_;
};

}  // namespace vocadra::hook_scenarios
