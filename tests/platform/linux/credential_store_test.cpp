// Runs against a real Secret Service: tests/platform/run starts a private D-Bus session with an unlocked
// keyring for the WithKeyring tests and points the NoSecretService tests at a bus that does not exist.
#include <gtest/gtest.h>

#include "desktop/shell_commands.h"
#include "platform/credential_store.h"

namespace vocadra::platform {
namespace {

constexpr const char* kService = "ru.vocadra.app";
constexpr const char* kAccount = "session-tokens";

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
  core::DiagnosticLog log;
  desktop::addShellCommands(d, {*store, [] { return std::nullopt; }, log});
  auto call = [&](const char* name, Json args) {
    core::CommandResult out;
    d.call(name, args, [&](core::CommandResult r) { out = r; });
    return out;
  };
  EXPECT_TRUE(call("tokens_set", {{"value", "{\"accessToken\":\"A\",\"refreshToken\":\"R\"}"}}).ok);
  EXPECT_EQ(call("tokens_get", Json::object()).value, "{\"accessToken\":\"A\",\"refreshToken\":\"R\"}");
  EXPECT_EQ(call("tokens_clear", Json::object()).value, nullptr);
  EXPECT_EQ(call("tokens_get", Json::object()).value, nullptr);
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
