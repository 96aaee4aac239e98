#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "core/dispatcher.h"

namespace vocadra::core {
namespace {

using namespace std::chrono_literals;

// Calls a command and returns its result; for asynchronous commands waits for the completion.
CommandResult callAndWait(const Dispatcher& d, std::string_view name, const Json& args) {
  std::promise<CommandResult> done;
  auto result = done.get_future();
  d.call(name, args, [&done](CommandResult r) { done.set_value(std::move(r)); });
  if (result.wait_for(5s) != std::future_status::ready) return CommandResult::failure("test: no completion");
  return result.get();
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.addSync("ping", [](const Args&) { return CommandResult::success("pong"); });
    d.addSync("set_value", [this](const Args& a) {
      const std::string value = a.text("value");  // arguments first, effects after
      ++effects;
      return CommandResult::success(value);
    });
    d.addSync("explode", [](const Args&) -> CommandResult { throw std::runtime_error("disk on fire"); });
    d.addSync("fail", [](const Args&) { return CommandResult::failure("not_recording"); });
  }

  TaskPool pool;
  Dispatcher d{pool};
  int effects = 0;
};

TEST_F(DispatcherTest, MatchesNamesExactlyAndRejectsUnknownOnes) {
  EXPECT_EQ(callAndWait(d, "ping", Json::object()).value, "pong");
  for (const char* name : {"PING", "Ping", "ping ", "", "pin"}) {
    const CommandResult r = callAndWait(d, name, Json::object());
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, unknownCommandError(name));
  }
}

TEST_F(DispatcherTest, ArgumentErrorsRejectBeforeAnythingRuns) {
  for (const char* args : {R"({})", R"({"value":null})", R"({"value":3})", R"([])", R"("value")"}) {
    const CommandResult r = callAndWait(d, "set_value", Json::parse(args));
    EXPECT_FALSE(r.ok) << args;
    ASSERT_TRUE(r.value.is_string());
    EXPECT_NE(r.value.get<std::string>().find("`set_value`"), std::string::npos) << r.value;
  }
  EXPECT_EQ(effects, 0);
}

TEST_F(DispatcherTest, NullArgumentsMeanNoArgumentsAndExtraKeysAreIgnored) {
  EXPECT_EQ(callAndWait(d, "ping", nullptr).value, "pong");
  const CommandResult r = callAndWait(d, "set_value", Json::parse(R"({"value":"a","other":1})"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "a");
  EXPECT_EQ(effects, 1);
}

TEST_F(DispatcherTest, HandlerFailuresAreErrorTextsNeverExceptions) {
  const CommandResult thrown = callAndWait(d, "explode", Json::object());
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.value, "disk on fire");
  const CommandResult failed = callAndWait(d, "fail", Json::object());
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "not_recording");
}

TEST_F(DispatcherTest, SynchronousCommandsCompleteBeforeCallReturns) {
  bool completed = false;
  d.call("ping", Json::object(), [&](CommandResult) { completed = true; });
  EXPECT_TRUE(completed);
}

TEST_F(DispatcherTest, AsynchronousCommandsRunOnWorkersWithoutBlockingOthers) {
  // Two long jobs must be running at the same time while a synchronous command is still served.
  std::latch bothStarted(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> jobsRun = 0;
  const auto caller = std::this_thread::get_id();
  d.addAsync("upload", [&](const Args& a) -> AsyncJob {
    const std::string id = a.text("meetingId");
    return [&, id] {
      EXPECT_NE(std::this_thread::get_id(), caller);
      ++jobsRun;
      bothStarted.count_down();
      released.wait();
      return CommandResult::success(id);
    };
  });

  std::promise<CommandResult> first, second;
  d.call("upload", Json{{"meetingId", "m1"}}, [&](CommandResult r) { first.set_value(r); });
  d.call("upload", Json{{"meetingId", "m2"}}, [&](CommandResult r) { second.set_value(r); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!bothStarted.try_wait() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(bothStarted.try_wait()) << "the second job did not start while the first was running";
  EXPECT_EQ(callAndWait(d, "ping", Json::object()).value, "pong");

  release.set_value();
  EXPECT_EQ(first.get_future().get().value, "m1");
  EXPECT_EQ(second.get_future().get().value, "m2");
  EXPECT_EQ(jobsRun, 2);
}

TEST_F(DispatcherTest, AsynchronousArgumentErrorsAreReportedAtOnceAndNoJobStarts) {
  std::atomic<bool> started = false;
  d.addAsync("upload", [&](const Args& a) -> AsyncJob {
    a.unsignedInteger("maxChunkSize");
    return [&] {
      started = true;
      return CommandResult::success();
    };
  });
  bool completedInline = false;
  CommandResult result;
  d.call("upload", Json{{"maxChunkSize", -1}}, [&](CommandResult r) {
    completedInline = true;
    result = r;
  });
  EXPECT_TRUE(completedInline);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.value.get<std::string>().find("`maxChunkSize`"), std::string::npos);
  EXPECT_FALSE(started);
}

TEST_F(DispatcherTest, AsynchronousJobExceptionsBecomeFailures) {
  d.addAsync("dictate", [](const Args&) -> AsyncJob {
    return []() -> CommandResult { throw std::runtime_error("connection refused"); };
  });
  const CommandResult r = callAndWait(d, "dictate", Json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "connection refused");
}

TEST_F(DispatcherTest, DeferredCommandsCompleteOnceWhenTheHandlerSaysSo) {
  Completion kept;
  d.addDeferred("wait", [&kept](const Args& a, Completion done) {
    a.text("id");
    kept = std::move(done);
  });
  d.addDeferred("throw_after_keeping", [&kept](const Args&, Completion done) {
    kept = done;
    throw std::runtime_error("broke after keeping the call");
  });

  std::vector<CommandResult> results;
  auto record = [&results](CommandResult r) { results.push_back(std::move(r)); };

  d.call("wait", Json{{"id", 5}}, record);  // argument error: completed at once
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_FALSE(kept);

  d.call("wait", Json{{"id", "a"}}, record);
  EXPECT_EQ(results.size(), 1u) << "nothing completes before the handler says so";
  ASSERT_TRUE(kept);
  kept(CommandResult::success("later"));
  kept(CommandResult::success("again"));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].value, "later");

  d.call("throw_after_keeping", Json::object(), record);
  kept(CommandResult::success("too late"));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2].value, "broke after keeping the call");
}

}  // namespace
}  // namespace vocadra::core
