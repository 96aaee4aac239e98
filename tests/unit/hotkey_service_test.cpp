#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hotkey/service.h"
#include "support/fake_hook.h"
#include "support/recording.h"

namespace vocadra::hotkey {
namespace {

using namespace std::chrono_literals;

using fake::FakeHook;
using testing::RecordingSink;

class HotkeyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<HotkeyService>(
        sink, testLog.log(),
        HotkeyService::Platform{[this] { return std::unique_ptr<platform::KeyboardHook>(hook); }, nullptr});
    service->addCommands(d);
  }
  void TearDown() override { service.reset(); }

  core::CommandResult call(std::string_view name, const char* json) {
    core::CommandResult out;
    d.call(name, Json::parse(json), [&](core::CommandResult r) { out = std::move(r); });
    return out;
  }

  std::vector<std::string> logLines() const { return testLog.lines(); }

  testing::TestLog testLog{"vocadra-hotkey"};
  RecordingSink sink;
  FakeHook* hook = new FakeHook;  // owned by the service once made
  core::TaskPool pool;
  core::Dispatcher d{pool};
  std::unique_ptr<HotkeyService> service;
};

TEST_F(HotkeyServiceTest, InvalidBindingsAreRefusedAndRegisterNothing) {
  struct Case {
    const char* args;
    const char* error;  // exact code, or nullptr for an argument error naming `needle`
    const char* needle;
  };
  const Case cases[] = {
      {R"({"binding":{"kind":"chord"},"mode":"push"})", "missing_vk", nullptr},
      {R"({"binding":{"kind":"chord","key":"ralt"},"mode":"push"})", "missing_vk", nullptr},
      {R"({"binding":{"kind":"modifier","vk":165},"mode":"push"})", "missing_key", nullptr},
      {R"({"binding":{"kind":"modifier","key":"lshift"},"mode":"push"})", "unknown_key", nullptr},
      {R"({"binding":{"kind":"modifier","key":"RALT"},"mode":"push"})", "unknown_key", nullptr},
      {R"({"binding":{"kind":"key","vk":32},"mode":"push"})", "unknown_binding_kind", nullptr},
      {R"({"binding":{"kind":"chord","vk":32,"mods":{"ctrl":true,"shift":false,"alt":false}},"mode":"push"})",
       nullptr, "`binding.mods.win`"},
      {R"({"binding":{"kind":"chord","vk":32,"mods":{"ctrl":1,"shift":false,"alt":false,"win":false}},"mode":"x"})",
       nullptr, "`binding.mods.ctrl`"},
      {R"({"binding":{"kind":"chord","vk":-1},"mode":"push"})", nullptr, "`binding.vk`"},
      {R"({"binding":{"kind":"modifier","key":"ralt"}})", nullptr, "`mode`"},
      {R"({"binding":{"key":"ralt"},"mode":"push"})", nullptr, "`binding.kind`"},
      {R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push","action":5})", nullptr, "`action`"},
      {R"({"mode":"push"})", nullptr, "`binding`"},
  };
  for (const Case& c : cases) {
    const core::CommandResult r = call("start_hotkey", c.args);
    EXPECT_FALSE(r.ok) << c.args;
    if (c.error) {
      EXPECT_EQ(r.value, c.error) << c.args;
    } else {
      EXPECT_NE(r.value.get<std::string>().find(c.needle), std::string::npos) << r.value << " for " << c.args;
      EXPECT_NE(r.value.get<std::string>().find("`start_hotkey`"), std::string::npos) << r.value;
    }
  }
  EXPECT_FALSE(service->table().slot(0));
  EXPECT_FALSE(service->table().slot(1));
  EXPECT_TRUE(logLines().empty());
  EXPECT_EQ(hook->runs, 0);
}

TEST_F(HotkeyServiceTest, RegistrationLogsTheNormalisedBindingAndPicksTheSlot) {
  ASSERT_TRUE(call("start_hotkey",
                   R"({"binding":{"kind":"modifier","key":"ralt","label":"Right Alt"},"mode":"Toggle"})")
                  .ok);
  ASSERT_TRUE(
      call(
          "start_hotkey",
          R"({"binding":{"kind":"chord","vk":65568,"mods":{"ctrl":true,"shift":false,"alt":false,"win":true}},"mode":"toggle","action":"note"})")
          .ok);
  ASSERT_TRUE(
      call("start_hotkey", R"({"binding":{"kind":"chord","vk":9,"mods":null},"mode":"push","action":"Note"})")
          .ok);
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{
                "[hotkey] register slot=0 modifier vk=0xA5 mode=push -> dictation:start",
                "[hotkey] register slot=1 chord vk=0x20 ctrl=true shift=false alt=false win=true "
                "mode=toggle -> note:start",
                "[hotkey] register slot=0 chord vk=0x09 ctrl=false shift=false alt=false win=false "
                "mode=push -> dictation:start",
            }));
  EXPECT_TRUE(service->table().slot(1)->toggle);
  EXPECT_EQ(service->table().slot(1)->binding.vk, 0x20) << "only the low 16 bits are kept";
}

TEST_F(HotkeyServiceTest, KeysRaiseEventsOnTheEventThreadWithNullPayloads) {
  ASSERT_TRUE(call("start_hotkey", R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push"})").ok);
  EXPECT_FALSE(hook->key(0xA5, true)) << "a modifier binding never hides its key";
  hook->when += 1s;
  hook->key(0xA5, false);
  EXPECT_EQ(sink.waitFor(2),
            (RecordingSink::Events{{"dictation:start", nullptr}, {"dictation:stop", nullptr}}));
  service.reset();  // joins the threads, so every line is written
  const auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[hotkey] dictation:start"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[hotkey] dictation:stop"), lines.end());
}

TEST_F(HotkeyServiceTest, LaterRegistrationsReinstallTheRunningHook) {
  call("start_hotkey", R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push"})");
  hook->key(0, false);  // waits until the hook serves
  call("start_hotkey", R"({"binding":{"kind":"modifier","key":"rctrl"},"mode":"push","action":"note"})");
  call("start_hotkey", R"({"binding":{"kind":"modifier","key":"rctrl"},"mode":"push","action":"note"})");
  EXPECT_EQ(hook->runs, 1);
  EXPECT_EQ(hook->reinstalls, 2);
}

TEST_F(HotkeyServiceTest, AFailedHookLeavesTheBindingInertUntilTheNextRegistration) {
  hook->failInstall = true;
  ASSERT_TRUE(call("start_hotkey", R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push"})").ok);
  EXPECT_TRUE(service->table().slot(0));
  for (int i = 0; i < 5000 && service->hookRunning(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(service->hookRunning()) << "the failed hook thread should have ended";
  hook->failInstall = false;
  ASSERT_TRUE(call("start_hotkey", R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"push"})").ok);
  hook->key(0xA5, true);
  sink.waitFor(1);
  EXPECT_EQ(sink.names(), std::vector<std::string>{"dictation:start"});
  EXPECT_EQ(hook->runs, 2) << "a new hook thread is started after the failed one";
}

TEST_F(HotkeyServiceTest, PauseLetsEveryKeyThroughAndDropsTheGrabs) {
  hook->mods = {true, false, false, false, false};
  call(
      "start_hotkey",
      R"({"binding":{"kind":"chord","vk":32,"mods":{"ctrl":true,"shift":false,"alt":false,"win":false}},"mode":"toggle"})");
  EXPECT_EQ(hook->grabs, (std::vector<platform::ChordGrab>{{0x20, true, false, false, false}}));
  ASSERT_TRUE(call("set_hotkey_paused", R"({"paused":true})").ok);
  EXPECT_TRUE(hook->grabs.empty());
  EXPECT_FALSE(hook->key(0x20, true));
  hook->key(0x20, false);
  ASSERT_TRUE(call("set_hotkey_paused", R"({"paused":false})").ok);
  EXPECT_EQ(hook->grabs.size(), 1u);
  EXPECT_TRUE(hook->key(0x20, true)) << "a matching chord key is hidden from applications";
  sink.waitFor(1);
  EXPECT_EQ(sink.names(), std::vector<std::string>{"dictation:start"});
  EXPECT_FALSE(call("set_hotkey_paused", R"({"paused":"yes"})").ok);
  const auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[hotkey] paused=true"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[hotkey] paused=false"), lines.end());
}

TEST_F(HotkeyServiceTest, StoppingTheNoteSlotLeavesDictationWorking) {
  call("start_hotkey", R"({"binding":{"kind":"modifier","key":"ralt"},"mode":"toggle"})");
  call("start_hotkey", R"({"binding":{"kind":"chord","vk":120},"mode":"toggle","action":"note"})");
  ASSERT_TRUE(call("stop_hotkey", R"({"action":"note"})").ok);
  EXPECT_TRUE(hook->grabs.empty()) << "a cleared chord must not stay grabbed";
  hook->key(0x78, true);
  hook->key(0x78, false);
  hook->key(0xA5, true);
  sink.waitFor(1);
  EXPECT_EQ(sink.names(), std::vector<std::string>{"dictation:start"});
  ASSERT_TRUE(call("stop_hotkey", "{}").ok);
  EXPECT_FALSE(service->table().slot(0));
  const auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[hotkey] cleared slot=1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[hotkey] cleared slot=0"), lines.end());
}

TEST_F(HotkeyServiceTest, CommandsBeforeAnyRegistrationWorkOnTheEmptyTable) {
  EXPECT_TRUE(call("stop_hotkey", R"({"action":null})").ok);
  EXPECT_TRUE(call("set_hotkey_paused", R"({"paused":false})").ok);
  EXPECT_EQ(hook->runs, 0);
}

}  // namespace
}  // namespace vocadra::hotkey
