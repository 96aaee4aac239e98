// paste on a fake clipboard and key injector: what is written, typed and put back, in which order, and
// that the caller's thread is free while the pasted text waits to be read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatcher.h"
#include "core/task_pool.h"
#include "hotkey/paste_command.h"
#include "support/recording.h"

namespace vocadra::hotkey {
namespace {

using namespace std::chrono_literals;

// Everything the command does, in order, as one list of steps.
class Steps {
 public:
  void add(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

class FakeClipboard final : public platform::Clipboard {
 public:
  explicit FakeClipboard(Steps& steps) : steps_(steps) {}
  std::optional<std::string> readText() override {
    steps_.add("read");
    return previous;
  }
  std::optional<std::string> writeText(const std::string& text) override {
    steps_.add("write " + text);
    return writeError;
  }
  bool waitUntilRead(std::chrono::milliseconds limit) override {
    steps_.add("wait for a reader " + std::to_string(limit.count()) + " ms");
    return true;
  }

  std::optional<std::string> previous;
  std::optional<std::string> writeError;

 private:
  Steps& steps_;
};

class FakeKeys final : public platform::KeyInjector {
 public:
  explicit FakeKeys(Steps& steps) : steps_(steps) {}
  void pasteChord() override {
    steps_.add("Ctrl+V");
    thread = std::this_thread::get_id();
  }
  void menuMaskKey() override { steps_.add("mask key"); }

  std::thread::id thread;

 private:
  Steps& steps_;
};

struct Case {
  const char* name;
  std::string text;
  std::optional<std::string> previous;
  std::optional<std::string> writeError;
  bool ok;
  std::vector<std::string> steps;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class PasteCommand : public ::testing::TestWithParam<Case> {};

TEST_P(PasteCommand, DoesItsStepsInOrder) {
  const Case& c = GetParam();
  Steps steps;
  FakeClipboard clipboard(steps);
  clipboard.previous = c.previous;
  clipboard.writeError = c.writeError;
  FakeKeys keys(steps);
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  addPasteCommand(dispatcher, {clipboard, keys, [&](std::chrono::milliseconds pause) {
                                 steps.add("pause " + std::to_string(pause.count()) + " ms");
                               }});

  const core::CommandResult result = testing::callAndWait(dispatcher, "paste", {{"text", c.text}});
  EXPECT_EQ(result.ok, c.ok) << result.value;
  if (c.writeError) EXPECT_EQ(result.value, *c.writeError);
  if (c.ok) EXPECT_EQ(result.value, nullptr);
  EXPECT_EQ(steps.all(), c.steps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasteCommand,
    ::testing::Values(Case{"EmptyTextTouchesNothing", "", std::string("old"), std::nullopt, true, {}},
                      Case{"ThePreviousTextComesBackAfterTheReader",
                           "Привет, мир",
                           std::string("старый текст"),
                           std::nullopt,
                           true,
                           {"read", "write Привет, мир", "Ctrl+V", "pause 180 ms", "wait for a reader 800 ms",
                            "write старый текст"}},
                      Case{"WithoutPreviousTextTheDictationStays",
                           "text",
                           std::nullopt,
                           std::nullopt,
                           true,
                           {"read", "write text", "Ctrl+V", "pause 180 ms", "wait for a reader 800 ms"}},
                      Case{"AClipboardThatCannotBeWrittenFailsAndNothingIsTyped",
                           "text",
                           std::string("old"),
                           std::string("the clipboard could not be taken: another program holds it"),
                           false,
                           {"read", "write text"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Our own windows get their Ctrl+V through the caller's event loop; it has to stay free while the
// pasted text waits on the clipboard, or they would read the old text.
TEST(PasteCommandThreads, TheCallerIsFreeWhileThePastedTextWaits) {
  Steps steps;
  FakeClipboard clipboard(steps);
  FakeKeys keys(steps);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  addPasteCommand(dispatcher, {clipboard, keys, [released](std::chrono::milliseconds) { released.wait(); }});

  // Ends the pause from elsewhere, so a paste that held the caller could not hang the suite.
  std::atomic<bool> pauseOver = false;
  std::thread ender([&] {
    std::this_thread::sleep_for(500ms);
    pauseOver = true;
    release.set_value();
  });
  std::promise<core::CommandResult> done;
  auto result = done.get_future();
  dispatcher.call("paste", {{"text", "text"}}, [&](core::CommandResult r) { done.set_value(std::move(r)); });
  EXPECT_FALSE(pauseOver) << "the call held its caller through the pause";
  ender.join();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get().ok);
  EXPECT_NE(keys.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace vocadra::hotkey
