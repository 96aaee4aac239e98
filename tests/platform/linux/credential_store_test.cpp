// Runs against a real Secret Service: tests/platform/run starts a private D-Bus session with an unlocked
// keyring for the WithKeyring tests and points the NoSecretService tests at a bus that does not exist.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/session_tokens.h"
#include "platform/credential_store.h"
#include "support/recording.h"

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "ru.vocadra.app";
constexpr const char* kAccount = "session-tokens";

std::string outputOf(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

const std::string kBusAsk =
    "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
    "org.freedesktop.DBus.";

// The process that owns the Secret Service name on the session bus now; 0 when none does.
pid_t keyringDaemon() {
  const std::string reply =
      outputOf(kBusAsk + "GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null");
  const auto at = reply.find("uint32 ");
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(reply.substr(at + 7)));
}

// Ends the keyring daemon and starts a new one on the same keyrings (unlocked with the session's password),
// as a desktop does after the daemon crashed or was updated. Returns once the new one owns the name.
::testing::AssertionResult restartKeyringDaemon() {
  const pid_t old = keyringDaemon();
  if (old <= 0) return ::testing::AssertionFailure() << "no keyring daemon on the bus";
  kill(old, SIGTERM);
  for (int i = 0; i < 100 && kill(old, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
  const char* password = std::getenv("VOCADRA_KEYRING_PASSWORD");
  if (!password) return ::testing::AssertionFailure() << "VOCADRA_KEYRING_PASSWORD is not set";
  std::system(
      "(printf %s \"$VOCADRA_KEYRING_PASSWORD\" | gnome-keyring-daemon --foreground --unlock "
      "--components=secrets >/dev/null 2>&1 &)");
  for (int i = 0; i < 100; ++i) {
    const pid_t now = keyringDaemon();
    if (now > 0 && now != old) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(100ms);
  }
  return ::testing::AssertionFailure() << "the new keyring daemon did not take the name";
}

// The keyring daemon stopped (SIGSTOP) for a scope: it keeps its bus name and its calls pile up unanswered,
// like a daemon that hangs. Continued at the end of the scope, or after `limit` whatever happens, so a
// broken run does not leave it stopped for the tests after it.
class StoppedKeyring {
 public:
  explicit StoppedKeyring(std::chrono::seconds limit) : pid_(keyringDaemon()) {
    if (pid_ > 0) kill(pid_, SIGSTOP);
    watchdog_ = std::thread([this, limit] {
      std::unique_lock lock(m_);
      cv_.wait_for(lock, limit, [this] { return done_; });
      kill(pid_, SIGCONT);
    });
  }
  ~StoppedKeyring() { resume(); }
  void resume() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }
  bool stopped() const { return pid_ > 0; }

 private:
  pid_t pid_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watchdog_;
};

TEST(WithKeyring, MissingEntryReadsAsNothingWithoutError) {
  auto store = makeCredentialStore();
  ASSERT_FALSE(store->remove(kService, kAccount));
  const auto read = store->read(kService, kAccount);
  EXPECT_FALSE(read.error) << *read.error;
  EXPECT_FALSE(read.secret);
}

TEST(WithKeyring, SecretRoundTripsExactlyAndIsReplacedNotDuplicated) {
  auto store = makeCredentialStore();
  const std::string pair = R"({"accessToken":"eyJ.a-b_c","refreshToken":"ключ \"q\" \\ ✓"})";
  ASSERT_FALSE(store->write(kService, kAccount, pair));
  EXPECT_EQ(makeCredentialStore()->read(kService, kAccount).secret, pair);
  ASSERT_FALSE(store->write(kService, kAccount, "second"));
  EXPECT_EQ(store->read(kService, kAccount).secret, "second");
  ASSERT_FALSE(store->remove(kService, kAccount));
  EXPECT_FALSE(store->read(kService, kAccount).secret) << "a replaced secret left a second item behind";
}

TEST(WithKeyring, EntriesAreKeptApartByServiceAndAccount) {
  auto store = makeCredentialStore();
  ASSERT_FALSE(store->write(kService, kAccount, "mine"));
  ASSERT_FALSE(store->write(kService, "other-account", "theirs"));
  ASSERT_FALSE(store->write("other.service", kAccount, "foreign"));
  EXPECT_EQ(store->read(kService, kAccount).secret, "mine");
  ASSERT_FALSE(store->remove(kService, kAccount));
  EXPECT_FALSE(store->remove(kService, kAccount)) << "removing twice must not be an error";
  EXPECT_EQ(store->read(kService, "other-account").secret, "theirs");
  EXPECT_EQ(store->read("other.service", kAccount).secret, "foreign");
}

TEST(WithKeyring, TokenCommandsUseTheRealStore) {
  auto store = makeCredentialStore();
  core::TaskPool pool;
  core::Dispatcher d(pool);
  desktop::addSessionTokenCommands(d, *store);
  auto call = [&](const char* name, Json args) { return testing::callAndWait(d, name, args); };
  EXPECT_TRUE(call("tokens_set", {{"value", "{\"accessToken\":\"A\",\"refreshToken\":\"R\"}"}}).ok);
  EXPECT_EQ(call("tokens_get", Json::object()).value, "{\"accessToken\":\"A\",\"refreshToken\":\"R\"}");
  EXPECT_EQ(call("tokens_clear", Json::object()).value, nullptr);
  EXPECT_EQ(call("tokens_get", Json::object()).value, nullptr);
}

TEST(WithKeyring, TokenCommandsDoNotHoldTheCallerWhileTheKeyringHangsAndAnswerInOrderAfterwards) {
  auto store = makeCredentialStore();
  ASSERT_FALSE(store->write(kService, kAccount, "before"));
  core::TaskPool pool;
  core::Dispatcher d(pool);
  desktop::addSessionTokenCommands(d, *store);

  std::promise<core::CommandResult> got, set, gotAgain;
  {
    StoppedKeyring hung(20s);
    ASSERT_TRUE(hung.stopped());
    // The caller is the UI thread: it must get its thread back while the keyring says nothing (held, it
    // waited out the bus's 25 s timeout, and every window froze meanwhile).
    const auto before = std::chrono::steady_clock::now();
    d.call("tokens_get", Json::object(), [&](core::CommandResult r) { got.set_value(std::move(r)); });
    d.call("tokens_set", {{"value", "after"}}, [&](core::CommandResult r) { set.set_value(std::move(r)); });
    d.call("tokens_get", Json::object(), [&](core::CommandResult r) { gotAgain.set_value(std::move(r)); });
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    std::this_thread::sleep_for(500ms);
  }
  // Once the keyring answers again, the answers are the same as they would have been, in call order.
  auto wait = [](std::promise<core::CommandResult>& p) {
    auto f = p.get_future();
    return f.wait_for(60s) == std::future_status::ready ? f.get() : core::CommandResult::failure("no answer");
  };
  EXPECT_EQ(wait(got).value, "before");
  EXPECT_TRUE(wait(set).ok);
  EXPECT_EQ(wait(gotAgain).value, "after");
  ASSERT_FALSE(store->remove(kService, kAccount));
}

TEST(WithKeyring, ARestartedKeyringDaemonIsReconnectedToOnTheNextCall) {
  auto store = makeCredentialStore();
  ASSERT_FALSE(store->write(kService, kAccount, "kept"));
  ASSERT_EQ(store->read(kService, kAccount).secret, "kept");

  ASSERT_TRUE(restartKeyringDaemon());
  const auto read = store->read(kService, kAccount);
  EXPECT_FALSE(read.error) << *read.error;
  EXPECT_EQ(read.secret, "kept") << "the keyring file outlives its daemon";
  const auto written = store->write(kService, kAccount, "renewed");
  EXPECT_FALSE(written) << *written;
  EXPECT_EQ(store->read(kService, kAccount).secret, "renewed");

  // A second restart: the reconnect is made again each time it is needed, not once for good.
  ASSERT_TRUE(restartKeyringDaemon());
  const auto removed = store->remove(kService, kAccount);
  EXPECT_FALSE(removed) << *removed;
  EXPECT_FALSE(store->read(kService, kAccount).secret);
}

TEST(NoSecretService, EveryOperationReportsTheStoreErrorText) {
  auto store = makeCredentialStore();
  const auto read = store->read(kService, kAccount);
  ASSERT_TRUE(read.error);
  EXPECT_FALSE(read.error->empty());
  EXPECT_TRUE(store->write(kService, kAccount, "x"));
  EXPECT_TRUE(store->remove(kService, kAccount));
}

}  // namespace
}  // namespace vocadra::platform
