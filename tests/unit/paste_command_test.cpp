// paste on a fake clipboard and key injector: what is written, typed and put back, in which order, and
// that the caller's thread is free while the pasted text waits to be read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatcher.h"
#include "core/task_pool.h"
#include "paste/paste_command.h"
#include "support/fake_clipboard.h"
#include "support/fake_keys.h"
#include "support/recording.h"

namespace vocadra::paste {
namespace {

using namespace std::chrono_literals;

using fake::FakeClipboard;
using fake::FakeKeys;
using platform::ClipboardSnapshot;
using testing::Steps;

const ClipboardSnapshot kImage{{{"UTF8_STRING", "подпись"}, {"image/png", "PNG"}}};
const ClipboardSnapshot kSelectedText{{{"UTF8_STRING", "выделено"}}};

struct Case {
  const char* name;
  std::string text;
  std::string method = "auto";
  platform::FocusedWindow window = {"gedit", "Gedit"};
  std::optional<ClipboardSnapshot> saved = kImage;
  std::optional<ClipboardSnapshot> savedPrimary = std::nullopt;
  bool taken = true;
  std::optional<std::string> writeError = std::nullopt;
  bool typeWorks = true;
  bool layoutHasV = true;
  // The answer: {"delivered": …} when it succeeds, the error text when it fails.
  Json result;
  bool ok = true;
  std::vector<std::string> steps;
  std::string logged = "";
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class PasteCommand : public ::testing::TestWithParam<Case> {};

TEST_P(PasteCommand, DoesItsStepsInOrder) {
  const Case& c = GetParam();
  Steps steps;
  FakeClipboard clipboard(steps, kClipboardSaveCap);
  clipboard.clipboard = c.saved;
  clipboard.primary = c.savedPrimary;
  clipboard.writeError = c.writeError;
  clipboard.taken = c.taken;
  FakeKeys keys(steps);
  keys.typeWorks = c.typeWorks;
  keys.hasV = c.layoutHasV;
  std::vector<std::string> log;
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  addPasteCommand(dispatcher, {.clipboard = clipboard,
                               .keys = keys,
                               .sleep =
                                   [&](std::chrono::milliseconds pause) {
                                     steps.add("pause " + std::to_string(pause.count()) + " ms");
                                   },
                               .focusedWindow = [&] { return c.window; },
                               .log = [&](std::string_view line) { log.emplace_back(line); }});

  const core::CommandResult result =
      testing::callAndWait(dispatcher, "paste", {{"text", c.text}, {"method", c.method}});
  EXPECT_EQ(result.ok, c.ok) << result.value;
  EXPECT_EQ(result.value, c.result);
  EXPECT_EQ(steps.all(), c.steps);
  if (c.logged.empty()) {
    EXPECT_TRUE(log.empty()) << log.front();
  } else {
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], c.logged);
  }
}

const Json kDelivered = {{"delivered", true}};
const Json kNotDelivered = {{"delivered", false}};

INSTANTIATE_TEST_SUITE_P(
    Cases, PasteCommand,
    ::testing::Values(
        Case{.name = "EmptyTextTouchesNothing", .text = "", .result = kDelivered},
        Case{.name = "WhatWasCopiedComesBackWholeAfterTheReader",
             .text = "Привет, мир",
             .result = kDelivered,
             .steps = {"save clipboard", "offer hidden Привет, мир", "Ctrl+V", "pause 180 ms",
                       "wait for a reader 800 ms", "restore clipboard UTF8_STRING=подпись image/png=PNG"}},
        Case{.name = "AnEmptyClipboardKeepsTheDictation",
             .text = "text",
             .saved = std::nullopt,
             .result = kDelivered,
             .steps = {"save clipboard", "offer hidden text", "Ctrl+V", "pause 180 ms",
                       "wait for a reader 800 ms"}},
        Case{.name = "TextNobodyTookStaysOnTheClipboardForTheManagersToo",
             .text = "текст",
             .taken = false,
             .result = kNotDelivered,
             .steps = {"save clipboard", "offer hidden текст", "Ctrl+V", "pause 180 ms",
                       "wait for a reader 800 ms", "offer текст"},
             .logged =
                 "[paste] nobody took the text after Ctrl+V into gedit/Gedit; it stays on the clipboard"},
        Case{.name = "AClipboardThatCannotBeWrittenFailsAndNothingIsTyped",
             .text = "text",
             .writeError = "the clipboard could not be taken: another program holds it",
             .result = "the clipboard could not be taken: another program holds it",
             .ok = false,
             .steps = {"save clipboard", "offer hidden text"}},
        Case{.name = "XtermGetsShiftInsertAndThePrimarySelectionBack",
             .text = "ls -l",
             .window = {"xterm", "XTerm"},
             .savedPrimary = kSelectedText,
             .result = kDelivered,
             .steps = {"save clipboard", "save primary", "offer hidden +primary ls -l", "Shift+Insert",
                       "pause 180 ms", "wait for a reader 800 ms", "restore primary UTF8_STRING=выделено",
                       "restore clipboard UTF8_STRING=подпись image/png=PNG"},
             .logged = "[paste] Shift+Insert into xterm/XTerm"},
        Case{.name = "APrimarySelectionNobodyHadIsLeftToNobody",
             .text = "ls",
             .window = {"urxvt", "URxvt"},
             .saved = std::nullopt,
             .result = kDelivered,
             .steps = {"save clipboard", "save primary", "offer hidden +primary ls", "Shift+Insert",
                       "pause 180 ms", "wait for a reader 800 ms", "restore primary to nobody"},
             .logged = "[paste] Shift+Insert into urxvt/URxvt"},
        Case{.name = "DesktopTerminalsGetCtrlShiftV",
             .text = "git status",
             .window = {"gnome-terminal-server", "Gnome-terminal"},
             .result = kDelivered,
             .steps = {"save clipboard", "offer hidden git status", "Ctrl+Shift+V", "pause 180 ms",
                       "wait for a reader 800 ms", "restore clipboard UTF8_STRING=подпись image/png=PNG"},
             .logged = "[paste] Ctrl+Shift+V into gnome-terminal-server/Gnome-terminal"},
        Case{.name = "AChosenChordIsUsedEvenInATerminal",
             .text = "x",
             .method = "ctrl_v",
             .window = {"kitty", "kitty"},
             .saved = std::nullopt,
             .result = kDelivered,
             .steps = {"save clipboard", "offer hidden x", "Ctrl+V", "pause 180 ms",
                       "wait for a reader 800 ms"},
             .logged = "[paste] Ctrl+V into kitty/kitty"},
        Case{.name = "WithoutAnyVOnTheLayoutEveryWindowGetsShiftInsert",
             .text = "Привет",
             .saved = std::nullopt,
             .layoutHasV = false,
             .result = kDelivered,
             .steps = {"save clipboard", "save primary", "offer hidden +primary Привет", "Shift+Insert",
                       "pause 180 ms", "wait for a reader 800 ms", "restore primary to nobody"},
             .logged = "[paste] Shift+Insert into gedit/Gedit"},
        Case{.name = "WithoutAnyVAChosenCtrlVIsStillCtrlV",
             .text = "x",
             .method = "ctrl_v",
             .saved = std::nullopt,
             .layoutHasV = false,
             .result = kDelivered,
             .steps = {"save clipboard", "offer hidden x", "Ctrl+V", "pause 180 ms",
                       "wait for a reader 800 ms"},
             .logged = "[paste] Ctrl+V into gedit/Gedit"},
        Case{.name = "TypingLeavesTheClipboardAlone",
             .text = "Привет, мир",
             .method = "type",
             .result = kDelivered,
             .steps = {"type Привет, мир"},
             .logged = "[paste] typed into gedit/Gedit"},
        Case{.name = "TextThatCannotBeTypedFails",
             .text = "x",
             .method = "type",
             .window = {"", ""},
             .typeWorks = false,
             .result = "the text could not be typed",
             .ok = false,
             .steps = {"type x"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PasteCommandArguments, AnUnknownMethodIsRefusedBeforeAnythingHappens) {
  Steps steps;
  FakeClipboard clipboard(steps, kClipboardSaveCap);
  FakeKeys keys(steps);
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  addPasteCommand(dispatcher, {clipboard, keys, [](std::chrono::milliseconds) {}});
  const core::CommandResult result =
      testing::callAndWait(dispatcher, "paste", {{"text", "x"}, {"method", "ctrl_alt_v"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "unknown paste method: ctrl_alt_v");
  EXPECT_TRUE(steps.all().empty());
}

TEST(PasteCommandLog, AClipboardTooLargeToKeepWholeSaysSo) {
  Steps steps;
  FakeClipboard clipboard(steps, kClipboardSaveCap);
  clipboard.clipboard = ClipboardSnapshot{{{"UTF8_STRING", "подпись"}}, true, 40u << 20};
  FakeKeys keys(steps);
  std::vector<std::string> log;
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  addPasteCommand(dispatcher, {.clipboard = clipboard,
                               .keys = keys,
                               .sleep = [](std::chrono::milliseconds) {},
                               .focusedWindow = [] { return platform::FocusedWindow{}; },
                               .log = [&](std::string_view line) { log.emplace_back(line); }});
  EXPECT_TRUE(testing::callAndWait(dispatcher, "paste", {{"text", "x"}}).ok);
  EXPECT_EQ(log,
            std::vector<std::string>{"[paste] the clipboard held 40 MiB; only its text will be put back"});
  EXPECT_EQ(steps.all().back(), "restore clipboard UTF8_STRING=подпись");
}

// Our own windows get their Ctrl+V through the caller's event loop; it has to stay free while the
// pasted text waits on the clipboard, or they would read the old text.
TEST(PasteCommandThreads, TheCallerIsFreeWhileThePastedTextWaits) {
  Steps steps;
  FakeClipboard clipboard(steps, kClipboardSaveCap);
  FakeKeys keys(steps);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  addPasteCommand(dispatcher, {.clipboard = clipboard,
                               .keys = keys,
                               .sleep = [released](std::chrono::milliseconds) { released.wait(); },
                               .focusedWindow = [] { return platform::FocusedWindow{}; }});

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
}  // namespace vocadra::paste
