// The paste command as the app wires it on Windows: the real clipboard, keys, focused window and pauses,
// into an edit box of the test's own on Wine's desktop.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/dispatcher.h"
#include "edit_window.h"
#include "foreign_clipboard.h"
#include "paste/paste_command.h"
#include "platform/clipboard.h"
#include "platform/focused_window.h"
#include "platform/key_injection.h"

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;
using namespace wintest;

const std::string kDictated = "Привет, мир — Ёё ✓";
const std::wstring kDictatedWide = L"Привет, мир — Ёё ✓";

bool carriesHistoryMarks() {
  return IsClipboardFormatAvailable(RegisterClipboardFormatW(L"CanIncludeInClipboardHistory"));
}

class WindowsPasteTest : public ::testing::Test {
 protected:
  virtual EditWindow::Options windowOptions() const { return {}; }

  void SetUp() override {
    window = std::make_unique<EditWindow>(windowOptions());
    ASSERT_TRUE(window->focused()) << "the edit box could not take the keyboard focus";
    paste::addPasteCommand(
        dispatcher, {.clipboard = *clipboard,
                     .keys = *keys,
                     .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
                     .focusedWindow = focusedWindow});
  }

  core::CommandResult paste(const std::string& text, const char* method = "auto") {
    auto done = std::make_shared<std::promise<core::CommandResult>>();
    auto result = done->get_future();
    dispatcher.call("paste", Json{{"text", text}, {"method", method}},
                    [done](core::CommandResult r) { done->set_value(std::move(r)); });
    if (result.wait_for(10s) != std::future_status::ready)
      return core::CommandResult::failure("paste never ended");
    return result.get();
  }

  std::unique_ptr<EditWindow> window;
  std::unique_ptr<Clipboard> clipboard = makeClipboard();
  std::unique_ptr<KeyInjector> keys = makeKeyInjector();
  core::TaskPool pool;
  core::Dispatcher dispatcher{pool};
};

TEST_F(WindowsPasteTest, CyrillicTextIsPastedAndWhatTheUserHadComesBack) {
  const UINT html = RegisterClipboardFormatW(L"HTML Format");
  struct Case {
    const char* before;
    std::vector<PlacedFormat> had;
    std::optional<std::string> textAfter;
  };
  const Case cases[] = {
      {"text", {{CF_UNICODETEXT, unicodeTextBytes(L"старый текст")}}, "старый текст"},
      {"a picture with its HTML", {{CF_DIB, onePixelPicture()}, {html, "<img src=x>"}}, std::nullopt},
      // With nothing to put back, the dictated text simply stays.
      {"nothing", {}, kDictated},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(place(c.had)) << c.before;
    window->clear();
    const core::CommandResult result = paste(kDictated);
    EXPECT_TRUE(result.ok) << c.before << ": " << result.value.dump();
    EXPECT_EQ(result.value, (Json{{"delivered", true}})) << c.before;
    ASSERT_TRUE(window->drain());
    EXPECT_EQ(window->text(), kDictated) << c.before;
    EXPECT_EQ(clipboard->readText(), c.textAfter) << c.before;
    for (const PlacedFormat& f : c.had)
      EXPECT_EQ(foreignBytes(f.id), f.bytes) << c.before << ", format " << f.id;
    if (!c.had.empty()) {
      EXPECT_FALSE(carriesHistoryMarks()) << c.before;
    }
  }
}

TEST_F(WindowsPasteTest, AClipboardHeldByTheApplicationFailsThePasteAndTypesNothing) {
  ASSERT_EQ(clipboard->writeText("старый текст"), std::nullopt);
  ASSERT_TRUE(window->holdClipboard(true));
  const core::CommandResult result = paste("новый текст");
  ASSERT_TRUE(window->holdClipboard(false));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "The native clipboard is not accessible due to being held by another party.");
  ASSERT_TRUE(window->drain());
  EXPECT_EQ(window->strokesBeforeMarker(), Strokes{}) << "no keys were sent";
  EXPECT_EQ(clipboard->readText(), "старый текст");
}

TEST_F(WindowsPasteTest, TheTypeMethodTypesTheTextAndLeavesTheClipboardAlone) {
  ASSERT_EQ(clipboard->writeText("старый текст"), std::nullopt);
  const core::CommandResult result = paste(kDictated, "type");
  EXPECT_EQ(result.value, (Json{{"delivered", true}}));
  ASSERT_TRUE(window->drain());
  EXPECT_EQ(window->text(), kDictated);
  EXPECT_EQ(clipboard->readText(), "старый текст");
}

// A read-only box takes no paste: it never asks for the text.
class WindowsUnpastableTest : public WindowsPasteTest {
 protected:
  EditWindow::Options windowOptions() const override { return {.editStyle = ES_READONLY}; }
};

TEST_F(WindowsUnpastableTest, ATextNobodyTakesStaysOnTheClipboardAsAnOrdinaryText) {
  ASSERT_EQ(clipboard->writeText("старый текст"), std::nullopt);
  const core::CommandResult result = paste(kDictated);
  EXPECT_EQ(result.value, (Json{{"delivered", false}}));
  ASSERT_TRUE(window->drain());
  EXPECT_EQ(window->text(), "");
  clipboard.reset();  // the text must outlive the program that offered it
  EXPECT_EQ(foreignRead(), kDictatedWide);
  EXPECT_FALSE(carriesHistoryMarks()) << "clipboard managers may keep it";
}

// Shift+Insert for a window whose class is mintty's, which the edit box also pastes on.
class WindowsTerminalPasteTest : public WindowsPasteTest {
 protected:
  EditWindow::Options windowOptions() const override { return {.frameClass = L"mintty"}; }
};

TEST_F(WindowsTerminalPasteTest, AKnownTerminalGetsItsOwnChord) {
  const core::CommandResult result = paste(kDictated);
  EXPECT_EQ(result.value, (Json{{"delivered", true}}));
  ASSERT_TRUE(window->drain());
  EXPECT_EQ(window->strokesBeforeMarker(),
            (Strokes{{VK_SHIFT, true}, {VK_INSERT, true}, {VK_INSERT, false}, {VK_SHIFT, false}}));
  EXPECT_EQ(window->text(), kDictated);
}

}  // namespace
}  // namespace vocadra::platform
