#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hotkey/table.h"

namespace vocadra::hotkey {
namespace {

using std::chrono::milliseconds;
using Events = std::vector<std::string>;

constexpr std::uint16_t kRAlt = 0xA5, kSpace = 0x20, kF9 = 0x78;

class FakeContext final : public HotkeyContext {
 public:
  platform::ModifierState modifiers() override {
    ++modifierQueries;
    return mods;
  }
  void injectMenuMask() override { ++menuMasks; }
  void queueEvent(const char* name) override { events.emplace_back(name); }
  void queueLog(std::string line) override { logs.push_back(std::move(line)); }

  platform::ModifierState mods;
  Events events;
  std::vector<std::string> logs;
  int menuMasks = 0;
  int modifierQueries = 0;
};

struct Step {
  int atMs;
  std::uint16_t vk;
  bool down;
};

HotkeyBinding modifier(std::uint16_t code) {
  return {HotkeyBinding::Kind::Modifier, code};
}
HotkeyBinding chord(std::uint16_t code, bool ctrl, bool shift = false, bool alt = false, bool win = false) {
  return {HotkeyBinding::Kind::Chord, code, ctrl, shift, alt, win};
}

struct Scenario {
  const char* name;
  bool toggle;
  std::vector<Step> steps;
  Events expected;
};

class HoldAndToggle : public ::testing::TestWithParam<Scenario> {};

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

TEST_P(HoldAndToggle, RaisesExactlyTheExpectedEvents) {
  const Scenario& s = GetParam();
  HotkeyTable table;
  table.set(0, modifier(kRAlt), s.toggle);
  FakeContext context;
  const HotkeyInstant t0{std::chrono::seconds(1000)};
  for (const Step& step : s.steps) table.onKey(step.vk, step.down, t0 + milliseconds(step.atMs), context);
  EXPECT_EQ(context.events, s.expected);
}

const Events kStart = {"dictation:start"};

INSTANTIATE_TEST_SUITE_P(
    Timing, HoldAndToggle,
    ::testing::Values(
        Scenario{"hold_one_second",
                 false,
                 {{0, kRAlt, true}, {1000, kRAlt, false}},
                 {"dictation:start", "dictation:stop"}},
        Scenario{"double_tap_locks_and_next_press_stops",
                 false,
                 {{0, kRAlt, true},
                  {100, kRAlt, false},
                  {250, kRAlt, true},
                  {350, kRAlt, false},
                  {2000, kRAlt, true},
                  {2100, kRAlt, false}},
                 {"dictation:start", "dictation:stop", "dictation:start", "dictation:stop"}},
        Scenario{"long_press_leaves_no_tap_to_pair_with",
                 false,
                 {{0, kRAlt, true}, {250, kRAlt, false}, {300, kRAlt, true}, {350, kRAlt, false}},
                 {"dictation:start", "dictation:stop", "dictation:start", "dictation:stop"}},
        Scenario{"short_press_limit_is_inclusive",
                 false,
                 {{0, kRAlt, true}, {220, kRAlt, false}, {300, kRAlt, true}, {400, kRAlt, false}},
                 {"dictation:start", "dictation:stop", "dictation:start"}},
        Scenario{"press_of_221ms_is_long",
                 false,
                 {{0, kRAlt, true}, {221, kRAlt, false}, {300, kRAlt, true}, {400, kRAlt, false}},
                 {"dictation:start", "dictation:stop", "dictation:start", "dictation:stop"}},
        Scenario{"tap_window_is_inclusive",
                 false,
                 {{0, kRAlt, true}, {100, kRAlt, false}, {400, kRAlt, true}, {420, kRAlt, false}},
                 {"dictation:start", "dictation:stop", "dictation:start"}},
        Scenario{"tap_window_321ms_is_too_late",
                 false,
                 {{0, kRAlt, true}, {100, kRAlt, false}, {400, kRAlt, true}, {421, kRAlt, false}},
                 {"dictation:start", "dictation:stop", "dictation:start", "dictation:stop"}},
        Scenario{"third_quick_tap_after_a_lock_stops_and_its_release_is_ignored",
                 false,
                 {{0, kRAlt, true},
                  {50, kRAlt, false},
                  {100, kRAlt, true},
                  {150, kRAlt, false},
                  {200, kRAlt, true},
                  {250, kRAlt, false},
                  {300, kRAlt, true},
                  {350, kRAlt, false}},
                 {"dictation:start", "dictation:stop", "dictation:start", "dictation:stop", "dictation:start",
                  "dictation:stop"}},
        Scenario{"hold_auto_repeat_raises_nothing_more",
                 false,
                 {{0, kRAlt, true}, {500, kRAlt, true}, {530, kRAlt, true}, {900, kRAlt, false}},
                 {"dictation:start", "dictation:stop"}},
        Scenario{"release_without_press_does_nothing", false, {{0, kRAlt, false}}, {}},
        Scenario{"other_keys_are_ignored", false, {{0, kF9, true}, {10, kF9, false}}, {}},
        Scenario{"toggle_press_starts_release_nothing_next_press_stops",
                 true,
                 {{0, kRAlt, true},
                  {50, kRAlt, true},
                  {100, kRAlt, false},
                  {900, kRAlt, true},
                  {950, kRAlt, false}},
                 {"dictation:start", "dictation:stop"}},
        Scenario{
            "toggle_ignores_tap_timing",
            true,
            {{0, kRAlt, true}, {10, kRAlt, false}, {20, kRAlt, true}, {30, kRAlt, false}, {40, kRAlt, true}},
            {"dictation:start", "dictation:stop", "dictation:start"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HotkeyTable, AltModifierBindingInjectsTheMenuMaskOnEveryPressAndNeverSwallows) {
  HotkeyTable table;
  table.set(0, modifier(kRAlt), false);
  FakeContext c;
  const HotkeyInstant t{};
  EXPECT_FALSE(table.onKey(kRAlt, true, t, c));
  EXPECT_FALSE(table.onKey(kRAlt, true, t + milliseconds(500), c));  // repeat
  EXPECT_FALSE(table.onKey(kRAlt, false, t + milliseconds(600), c));
  EXPECT_EQ(c.menuMasks, 2);

  HotkeyTable ctrl;
  ctrl.set(0, modifier(0xA3), false);
  FakeContext c2;
  ctrl.onKey(0xA3, true, t, c2);
  EXPECT_EQ(c2.menuMasks, 0) << "only Alt keys open menus";
  EXPECT_EQ(c2.events, kStart);
}

TEST(HotkeyTable, ChordActsAndSwallowsOnlyWithExactlyItsModifiers) {
  struct Case {
    const char* name;
    platform::ModifierState mods;
    bool acts;
  };
  const Case cases[] = {
      {"ctrl", {true, false, false, false, false}, true},
      {"ctrl_shift", {true, true, false, false, false}, false},
      {"none", {}, false},
      {"ctrl_left_win", {true, false, false, true, false}, false},
      {"ctrl_right_win", {true, false, false, false, true}, false},
  };
  for (const Case& c : cases) {
    HotkeyTable table;
    table.set(0, chord(kSpace, true), false);
    FakeContext ctx;
    ctx.mods = c.mods;
    const HotkeyInstant t{};
    EXPECT_EQ(table.onKey(kSpace, true, t, ctx), c.acts) << c.name;
    EXPECT_EQ(table.onKey(kSpace, true, t + milliseconds(400), ctx), c.acts) << c.name << " repeat";
    EXPECT_EQ(table.onKey(kSpace, false, t + milliseconds(900), ctx), c.acts) << c.name << " release";
    EXPECT_EQ(ctx.events, c.acts ? (Events{"dictation:start", "dictation:stop"}) : Events{}) << c.name;
    // Once a slot holds the key, repeats do not ask again; a mismatched key is never held, so each
    // repeat is looked at as a first press.
    EXPECT_EQ(ctx.modifierQueries, c.acts ? 1 : 2) << c.name;
  }
}

TEST(HotkeyTable, WinBindingAcceptsEitherWinKey) {
  for (const auto mods : {platform::ModifierState{false, false, false, true, false},
                          platform::ModifierState{false, false, false, false, true}}) {
    HotkeyTable table;
    table.set(0, chord(kSpace, false, false, false, true), true);
    FakeContext ctx;
    ctx.mods = mods;
    EXPECT_TRUE(table.onKey(kSpace, true, HotkeyInstant{}, ctx));
    EXPECT_EQ(ctx.events, kStart);
  }
}

TEST(HotkeyTable, MismatchLogIsRateLimitedToOneLinePerTwoSecondsAcrossSlots) {
  HotkeyTable table;
  table.set(0, chord(kSpace, true), false);
  table.set(1, chord(kSpace, false, false, true), false);
  FakeContext ctx;
  ctx.mods = {true, true, false, false, false};  // Ctrl+Shift: matches neither
  const HotkeyInstant t{std::chrono::seconds(50)};
  for (int ms : {0, 10, 1999, 2000, 2500, 3999, 4000}) {
    table.onKey(kSpace, true, t + milliseconds(ms), ctx);
    table.onKey(kSpace, false, t + milliseconds(ms + 1), ctx);
  }
  EXPECT_EQ(ctx.logs, (std::vector<std::string>(3, kMismatchLine)));  // at 0, 2000 and 4000
  EXPECT_TRUE(ctx.events.empty());
}

TEST(HotkeyTable, SameKeyInBothSlotsDrivesBoth) {
  HotkeyTable table;
  table.set(0, modifier(kRAlt), false);
  table.set(1, modifier(kRAlt), true);
  FakeContext ctx;
  const HotkeyInstant t{};
  table.onKey(kRAlt, true, t, ctx);
  table.onKey(kRAlt, false, t + milliseconds(1000), ctx);
  EXPECT_EQ(ctx.events, (Events{"dictation:start", "note:start", "dictation:stop"}));
}

TEST(HotkeyTable, LaterSlotsSwallowDecisionWins) {
  HotkeyTable table;
  table.set(0, chord(kSpace, true), false);
  table.set(1, chord(kSpace, false), false);
  FakeContext ctx;
  ctx.mods = {true, false, false, false, false};
  // Slot 0 matches and would swallow; slot 1 does not match and leaves the decision as slot 0 set it.
  EXPECT_TRUE(table.onKey(kSpace, true, HotkeyInstant{}, ctx));
  EXPECT_EQ(ctx.events, kStart);
}

TEST(HotkeyTable, ReRegistrationResetsHeldAndLatchedStateWithoutAStop) {
  HotkeyTable table;
  table.set(0, modifier(kRAlt), true);
  FakeContext ctx;
  const HotkeyInstant t{};
  table.onKey(kRAlt, true, t, ctx);
  table.set(0, modifier(kRAlt), true);
  table.onKey(kRAlt, false, t + milliseconds(10), ctx);
  table.onKey(kRAlt, true, t + milliseconds(20), ctx);
  EXPECT_EQ(ctx.events, (Events{"dictation:start", "dictation:start"}));
  table.clear(0);
  table.onKey(kRAlt, true, t + milliseconds(30), ctx);
  EXPECT_EQ(ctx.events.size(), 2u);
}

TEST(HotkeyTable, ChordsListsEachRegisteredChordOnce) {
  HotkeyTable table;
  EXPECT_TRUE(table.chords().empty());
  table.set(0, chord(kSpace, true), false);
  table.set(1, chord(kSpace, true), true);
  EXPECT_EQ(table.chords(), (std::vector<platform::ChordGrab>{{kSpace, true, false, false, false}}));
  table.set(1, modifier(kRAlt), true);
  table.clear(0);
  EXPECT_TRUE(table.chords().empty());
}

}  // namespace
}  // namespace vocadra::hotkey
