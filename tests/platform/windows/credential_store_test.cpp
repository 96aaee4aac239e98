// Secrets in the Credential Manager of Wine's prefix: generic credentials of the test's own user.
#include <gtest/gtest.h>

#include <future>

#include "core/dispatcher.h"
#include "core/task_pool.h"
#include "desktop/session_tokens.h"
#include "platform/credential_store.h"

namespace vocadra::platform {
namespace {

constexpr const char* kService = "ru.vocadra.test";
constexpr const char* kAccount = "session-tokens";

class WindowsCredentialStore : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* account : {kAccount, "other-account"}) ASSERT_FALSE(store->remove(kService, account));
    ASSERT_FALSE(store->remove("other.service", kAccount));
  }
  std::unique_ptr<CredentialStore> store = makeCredentialStore();
};

TEST_F(WindowsCredentialStore, AMissingEntryReadsAsNothingAndRemovingItIsNoError) {
  const auto read = store->read(kService, kAccount);
  EXPECT_FALSE(read.error) << *read.error;
  EXPECT_FALSE(read.secret);
  EXPECT_FALSE(store->remove(kService, kAccount));
}

TEST_F(WindowsCredentialStore, ASecretRoundTripsByteForByteAndIsReplacedWhole) {
  const std::string pair = R"({"accessToken":"eyJ.a-b_c","refreshToken":"ключ \"q\" \\ ✓ 𝄞"})";
  ASSERT_FALSE(store->write(kService, kAccount, pair));
  const auto read = makeCredentialStore()->read(kService, kAccount);
  EXPECT_FALSE(read.error);
  EXPECT_EQ(read.secret, pair);

  ASSERT_FALSE(store->write(kService, kAccount, "short"));
  EXPECT_EQ(store->read(kService, kAccount).secret, "short") << "no tail of the longer secret is left";
  ASSERT_FALSE(store->remove(kService, kAccount));
  EXPECT_FALSE(store->read(kService, kAccount).secret);
}

TEST_F(WindowsCredentialStore, EntriesAreKeptApartByServiceAndAccount) {
  ASSERT_FALSE(store->write(kService, kAccount, "mine"));
  ASSERT_FALSE(store->write(kService, "other-account", "theirs"));
  ASSERT_FALSE(store->write("other.service", kAccount, "foreign"));
  EXPECT_EQ(store->read(kService, kAccount).secret, "mine");
  ASSERT_FALSE(store->remove(kService, kAccount));
  EXPECT_EQ(store->read(kService, "other-account").secret, "theirs");
  EXPECT_EQ(store->read("other.service", kAccount).secret, "foreign");
}

TEST_F(WindowsCredentialStore, ASecretTooLongForAnEntryFailsAndLeavesThePreviousOne) {
  ASSERT_FALSE(store->write(kService, kAccount, "previous"));
  const std::string longest(2560, 'x');
  {
    const auto longestError = store->write(kService, "other-account", longest);
    ASSERT_FALSE(longestError) << *longestError;
  }
  EXPECT_EQ(store->read(kService, "other-account").secret, longest);

  const auto error = store->write(kService, kAccount, std::string(2561, 'x'));
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("2560"), std::string::npos) << *error;
  EXPECT_EQ(store->read(kService, kAccount).secret, "previous");
}

TEST_F(WindowsCredentialStore, TheTokenCommandsWorkOnTheRealStore) {
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  desktop::addSessionTokenCommands(dispatcher, *store);
  // The token commands answer from a worker thread: each call waits for its answer.
  auto call = [&](const char* name, Json args) {
    std::promise<core::CommandResult> answer;
    auto answered = answer.get_future();
    dispatcher.call(name, args, [&](core::CommandResult result) { answer.set_value(std::move(result)); });
    return answered.get();
  };
  ASSERT_TRUE(call("tokens_clear", Json::object()).ok);
  EXPECT_EQ(call("tokens_get", Json::object()).value, nullptr) << "a fresh account has no tokens, no error";
  const std::string pair = R"({"accessToken":"A","refreshToken":"Р"})";
  EXPECT_TRUE(call("tokens_set", {{"value", pair}}).ok);
  EXPECT_EQ(call("tokens_get", Json::object()).value, pair);
  EXPECT_EQ(call("tokens_clear", Json::object()).value, nullptr);
  EXPECT_EQ(call("tokens_clear", Json::object()).value, nullptr) << "clearing twice is fine";
  EXPECT_EQ(call("tokens_get", Json::object()).value, nullptr);
}

}  // namespace
}  // namespace vocadra::platform
