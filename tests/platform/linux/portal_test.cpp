// The RemoteDesktop portal's keyboard against tests/support/fake_portal.py, which speaks the documented
// D-Bus interfaces on the private session bus that tests/platform/run starts: one question to the user,
// the restore token kept for the next start, keys as keysyms into the session, a refusal and a session
// the desktop ended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/linux/session.h"
#include "support/child_process.h"

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;

constexpr int kControlL = 0xffe3, kV = 0x76, kIO = 0x6b3, kZhe = 0x6d6, kComma = 0x2c;

class Portal {
 public:
  explicit Portal(bool deny = false)
      : process_(deny ? std::vector<std::string>{"/usr/bin/python3", script(), "--deny"}
                      : std::vector<std::string>{"/usr/bin/python3", script()},
                 true) {
    EXPECT_TRUE(process_.waitForLine("\"ready\"", 10s)) << process_.output();
  }
  // Every line it printed since it started.
  std::vector<Json> lines() {
    std::vector<Json> out;
    std::string text = process_.output();
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(Json::parse(text.substr(at, end - at)));
    return out;
  }
  int count(const char* key) {
    int n = 0;
    for (const Json& line : lines()) n += line.contains(key);
    return n;
  }
  // The keysyms it was sent, pressed ones as they are, released ones negated.
  std::vector<int> keys() {
    std::vector<int> out;
    for (const Json& line : lines())
      if (line.contains("keysym"))
        out.push_back(line["pressed"].get<bool>() ? line["keysym"].get<int>() : -line["keysym"].get<int>());
    return out;
  }
  void closeSessions() {
    process_.send("close\n");
    EXPECT_TRUE(process_.waitForLine("\"closed\"", 5s));
  }

 private:
  static std::string script() { return std::string(VOCADRA_SOURCE_DIR) + "/tests/support/fake_portal.py"; }
  test::Process process_;
};

std::filesystem::path tokenFile() {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "ru.vocadra.app" / "remote-desktop-token";
}

std::string keptToken() {
  std::ifstream in(tokenFile());
  std::string token;
  std::getline(in, token);
  return token;
}

TEST(RemoteDesktopPortal, TheUserIsAskedOnceAndTheKeptTokenSparesTheNextStartTheQuestion) {
  std::filesystem::remove(tokenFile());
  Portal portal;
  ASSERT_TRUE(portalOffersKeyboard());
  {
    auto keys = makePortalKeyInjector();
    keys->pasteChord(PasteKeys::CtrlV);
    EXPECT_EQ(portal.keys(), (std::vector<int>{kControlL, kV, -kV, -kControlL}));
    keys->pasteChord(PasteKeys::CtrlV);
    EXPECT_EQ(portal.count("session"), 1) << "one session for the life of the program";
  }
  EXPECT_EQ(portal.count("asked"), 1);
  const std::string first = keptToken();
  EXPECT_FALSE(first.empty());

  // The next start.
  auto keys = makePortalKeyInjector();
  ASSERT_TRUE(keys->typeText("Ёж,"));
  EXPECT_EQ(portal.count("asked"), 1) << "the kept token spared the question";
  EXPECT_EQ(portal.count("session"), 2);
  const std::vector<int> all = portal.keys();
  EXPECT_EQ(std::vector<int>(all.end() - 6, all.end()),
            (std::vector<int>{kIO, -kIO, kZhe, -kZhe, kComma, -kComma}));
  EXPECT_NE(keptToken(), first) << "a token is good once: the new one replaced it";
}

TEST(RemoteDesktopPortal, ASessionTheDesktopEndedIsOpenedAgainWithoutAskingAgain) {
  std::filesystem::remove(tokenFile());
  Portal portal;
  auto keys = makePortalKeyInjector();
  keys->pasteChord(PasteKeys::ShiftInsert);
  EXPECT_EQ(portal.count("asked"), 1);
  portal.closeSessions();
  keys->pasteChord(PasteKeys::CtrlV);
  EXPECT_EQ(portal.count("session"), 2);
  EXPECT_EQ(portal.count("asked"), 1);
  const std::vector<int> all = portal.keys();
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(std::vector<int>(all.end() - 4, all.end()), (std::vector<int>{kControlL, kV, -kV, -kControlL}));
}

TEST(RemoteDesktopPortal, WhenTheUserSaysNoNothingIsSentAndTypingReportsIt) {
  std::filesystem::remove(tokenFile());
  Portal portal(true);
  auto keys = makePortalKeyInjector();
  keys->pasteChord(PasteKeys::CtrlV);
  EXPECT_FALSE(keys->typeText("нет"));
  EXPECT_TRUE(portal.keys().empty());
  EXPECT_FALSE(std::filesystem::exists(tokenFile()));
}

TEST(RemoteDesktopPortal, WithoutAPortalThereIsNoKeyboardToOffer) {
  EXPECT_FALSE(portalOffersKeyboard());
}

}  // namespace
}  // namespace vocadra::platform
