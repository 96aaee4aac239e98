#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "desktop/device_hash_command.h"
#include "desktop/diagnostic_commands.h"
#include "desktop/session_tokens.h"
#include "support/fake_credential_store.h"
#include "support/recording.h"
#include "support/temp_folder.h"

namespace vocadra::desktop {
namespace {

using fake::FakeCredentialStore;

class DesktopCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.setEchoToStandardError(false);
    addDiagnosticCommands(d, log);
    addSessionTokenCommands(d, store);
    addDeviceHashCommand(d, [this] { return machineId; });
  }

  core::CommandResult call(std::string_view name, Json args = Json::object()) {
    return testing::callAndWait(d, name, args);
  }

  core::TaskPool pool;
  core::Dispatcher d{pool};
  FakeCredentialStore store;
  std::optional<std::string> machineId = "0123456789abcdef0123456789abcdef\n";
  core::DiagnosticLog log;
};

TEST_F(DesktopCommandsTest, RegistersExactlyTheDesktopCommands) {
  EXPECT_EQ(d.names(), (std::vector<std::string>{"frontend_log", "get_hw_hash", "ping", "tokens_clear",
                                                 "tokens_get", "tokens_set"}));
}

TEST_F(DesktopCommandsTest, TokenPairRoundTripsByteForByteUnderServiceAndAccount) {
  EXPECT_EQ(call("tokens_get").value, nullptr);
  const std::string pair = R"({"accessToken":"a.b.c","refreshToken":"r\u00e9 \"q\" ✓"})";
  EXPECT_TRUE(call("tokens_set", {{"value", pair}}).ok);
  EXPECT_EQ(store.entries.at({"ru.vocadra.app", "session-tokens"}), pair);
  EXPECT_EQ(call("tokens_get").value, pair);
  EXPECT_TRUE(call("tokens_set", {{"value", "second"}}).ok);
  EXPECT_EQ(call("tokens_get").value, "second");
  EXPECT_EQ(store.entries.size(), 1u);
}

TEST_F(DesktopCommandsTest, ClearingTwiceSucceedsBothTimes) {
  call("tokens_set", {{"value", "x"}});
  EXPECT_EQ(call("tokens_clear").value, nullptr);
  EXPECT_TRUE(call("tokens_clear").ok);
  EXPECT_EQ(call("tokens_get").value, nullptr);
}

TEST_F(DesktopCommandsTest, StoreFailuresPassTheStoreTextThroughAndKeepTheOldSecret) {
  call("tokens_set", {{"value", "old"}});
  store.failWith = "Cannot create an item in a locked collection";
  for (const char* name : {"tokens_get", "tokens_set", "tokens_clear"}) {
    const core::CommandResult r = call(name, {{"value", "new"}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, "Cannot create an item in a locked collection") << name;
  }
  store.failWith.reset();
  EXPECT_EQ(call("tokens_get").value, "old");
}

TEST_F(DesktopCommandsTest, TokensSetNeedsTextAndTouchesNothingOtherwise) {
  const int before = store.opened;
  EXPECT_FALSE(call("tokens_set", Json::object()).ok);
  EXPECT_FALSE(call("tokens_set", {{"value", nullptr}}).ok);
  EXPECT_EQ(store.opened, before);
}

TEST_F(DesktopCommandsTest, DeviceHashIsRecomputedEachCallAndFallsBack) {
  EXPECT_EQ(call("get_hw_hash").value, "87e6e8702f56244ee6384c17ba256203c9e651ed4cac278c75685dd5a832fcf3");
  machineId.reset();
  EXPECT_EQ(call("get_hw_hash").value, "machine_guid_unavailable");
}

TEST_F(DesktopCommandsTest, FrontendLogWritesOneUiLine) {
  const testing::TempFolder folder("vocadra-frontend-log");
  log.startUp(folder.path());
  EXPECT_EQ(call("frontend_log", {{"message", "[rec] stopped: 12 s"}}).value, nullptr);
  EXPECT_FALSE(call("frontend_log", Json::object()).ok);
  std::ifstream in(folder / "vocadra.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::string last = s.substr(s.rfind('[', s.rfind("] [ui]")));
  EXPECT_NE(last.find("] [ui] [rec] stopped: 12 s\n"), std::string::npos) << s;
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 2);
}

}  // namespace
}  // namespace vocadra::desktop
