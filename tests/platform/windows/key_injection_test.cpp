// Synthetic keys on Wine's desktop, received by an edit box of the test's own that holds the keyboard focus,
// under the default layout and again under a Russian one.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "edit_window.h"
#include "platform/clipboard.h"
#include "platform/key_injection.h"

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;
using namespace wintest;

class WindowsKeyInjectionTest : public ::testing::Test {
 protected:
  virtual EditWindow::Options windowOptions() const { return {}; }

  void SetUp() override {
    window = std::make_unique<EditWindow>(windowOptions());
    ASSERT_TRUE(window->focused()) << "the edit box could not take the keyboard focus";
  }

  // Each sequence as one case: what the box receives as keys (unchecked when empty) and as text.
  void expectEachSequenceArrivesWholeAndInOrder(const char* layout) {
    struct Case {
      const char* what;
      std::function<void(KeyInjector&)> send;
      Strokes strokes;
      std::string text;
    };
    const Case cases[] = {
        {"Ctrl+V",
         [](KeyInjector& k) { k.pasteChord(PasteKeys::CtrlV); },
         {{VK_CONTROL, true}, {'V', true}, {'V', false}, {VK_CONTROL, false}},
         "на буфере"},
        {"Ctrl+Shift+V",
         [](KeyInjector& k) { k.pasteChord(PasteKeys::CtrlShiftV); },
         {{VK_CONTROL, true},
          {VK_SHIFT, true},
          {'V', true},
          {'V', false},
          {VK_SHIFT, false},
          {VK_CONTROL, false}},
         "на буфере"},
        {"Shift+Insert",
         [](KeyInjector& k) { k.pasteChord(PasteKeys::ShiftInsert); },
         {{VK_SHIFT, true}, {VK_INSERT, true}, {VK_INSERT, false}, {VK_SHIFT, false}},
         "на буфере"},
        {"menu mask key", [](KeyInjector& k) { k.menuMaskKey(); }, {{0xFF, true}, {0xFF, false}}, ""},
        {"typed text",
         [](KeyInjector& k) { EXPECT_TRUE(k.typeText("Съешь ещё; 100% — «ok»?! ⌘ \xF0\x9F\x98\x80 #1")); },
         {},
         "Съешь ещё; 100% — «ok»?! ⌘ \xF0\x9F\x98\x80 #1"},
    };
    for (const Case& c : cases) {
      ASSERT_EQ(clipboard->writeText("на буфере"), std::nullopt);
      window->clear();
      c.send(*keys);
      ASSERT_TRUE(window->drain()) << layout << ", " << c.what;
      if (!c.strokes.empty()) {
        EXPECT_EQ(window->strokesBeforeMarker(), c.strokes) << layout << ", " << c.what;
      }
      EXPECT_EQ(window->text(), c.text) << layout << ", " << c.what;
    }
  }

  std::unique_ptr<EditWindow> window;
  std::unique_ptr<Clipboard> clipboard = makeClipboard();
  std::unique_ptr<KeyInjector> keys = makeKeyInjector();
};

TEST_F(WindowsKeyInjectionTest, EachSequenceArrivesWholeAndInOrder) {
  expectEachSequenceArrivesWholeAndInOrder("default layout");
}

// Runs a program and waits for it; false when it could not be started. Under Wine this also starts native
// Unix programs (whose exit codes Wine does not pass on, so what they did is checked by its effect).
bool runProgram(std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

// Makes Russian the layout the edit box types with, the ways the desktop allows: on Windows a loaded
// layout requested for the box's window; under Wine, whose keyboard follows the X server's keymap, the X
// server's layout, Russian first with the Latin one beside it as Russian desktops have it. (Russian alone
// makes Wine 8 move the letters' virtual keys off the letter keys to spare key codes that type nothing,
// which no Windows layout does.) Whether it took is seen from what the F key types there: "а".
// The layout is set back when this goes.
class RussianLayout {
 public:
  explicit RussianLayout(EditWindow& window) : window_(window) {
    previous_ = GetKeyboardLayout(GetWindowThreadProcessId(window.edit(), nullptr));
    if (HKL russian = LoadKeyboardLayoutW(L"00000419", 0)) {
      PostMessageW(window.edit(), WM_INPUTLANGCHANGEREQUEST, 0, reinterpret_cast<LPARAM>(russian));
      if (typesWithF(L"а", 3)) return;
      tried_ = "LoadKeyboardLayout(00000419) gave layout " + hex(russian) + ", and F still typed \"" +
               lastTyped_ + "\"; ";
      PostMessageW(window.edit(), WM_INPUTLANGCHANGEREQUEST, 0, reinterpret_cast<LPARAM>(previous_));
    } else {
      tried_ = "LoadKeyboardLayout(00000419) failed; ";
    }
    if (runProgram(L"/usr/bin/setxkbmap -layout ru,us")) {
      x11_ = true;
      if (typesWithF(L"а", 40)) return;
      tried_ += "setxkbmap -layout ru,us ran, and F still typed \"" + lastTyped_ + "\"";
    } else {
      tried_ += "setxkbmap could not be started (error " + std::to_string(GetLastError()) + ")";
    }
  }
  ~RussianLayout() {
    if (x11_) {
      runProgram(L"/usr/bin/setxkbmap -layout us");
    } else {
      PostMessageW(window_.edit(), WM_INPUTLANGCHANGEREQUEST, 0, reinterpret_cast<LPARAM>(previous_));
    }
    EXPECT_TRUE(typesWithF(L"f", 40)) << "the layout was set back";
  }
  RussianLayout(const RussianLayout&) = delete;
  RussianLayout& operator=(const RussianLayout&) = delete;

  bool active() const { return active_; }
  const std::string& tried() const { return tried_; }

 private:
  static std::string hex(HKL layout) {
    char text[32];
    snprintf(text, sizeof text, "%08llx",
             static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(layout)));
    return text;
  }

  // The keymap changes asynchronously (the X server tells Wine's keyboard driver), so a few tries.
  bool typesWithF(const wchar_t* expected, int attempts) {
    const std::string want = windows::utf8FromWide(expected);
    for (int attempt = 0; attempt < attempts; ++attempt) {
      window_.clear();
      INPUT inputs[2] = {};
      inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
      inputs[0].ki.wVk = inputs[1].ki.wVk = 'F';
      inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
      SendInput(2, inputs, sizeof(INPUT));
      if (!window_.drain()) return false;
      lastTyped_ = window_.text();
      if (lastTyped_ == want) return active_ = true;
      std::this_thread::sleep_for(50ms);
    }
    return active_ = false;
  }

  EditWindow& window_;
  HKL previous_ = nullptr;
  bool x11_ = false;
  bool active_ = false;
  std::string tried_;
  std::string lastTyped_;
};

// The chords are virtual keys and typed text is characters, so a layout without Latin letters changes
// neither; the F key typing "а" shows the layout really is the Russian one meanwhile.
TEST_F(WindowsKeyInjectionTest, UnderARussianLayoutTheChordsStillPasteAndTextIsTypedExactly) {
  RussianLayout russian(*window);
  if (!russian.active()) GTEST_SKIP() << "no Russian layout could be made active here: " << russian.tried();
  expectEachSequenceArrivesWholeAndInOrder("Russian layout");
}

class WindowsTypingTest : public WindowsKeyInjectionTest {
 protected:
  EditWindow::Options windowOptions() const override { return {.editStyle = ES_MULTILINE | ES_WANTRETURN}; }
};

TEST_F(WindowsTypingTest, EachLineBreakIsOneReturnPress) {
  EXPECT_TRUE(keys->typeText("первая\nвторая\r\nтретья\rчетвёртая"));
  ASSERT_TRUE(window->drain());
  EXPECT_EQ(window->text(), "первая\r\nвторая\r\nтретья\r\nчетвёртая");
  Strokes returns = window->strokesBeforeMarker();
  std::erase_if(returns, [](const auto& s) { return s.first != VK_RETURN; });
  EXPECT_EQ(returns, (Strokes{{VK_RETURN, true},
                              {VK_RETURN, false},
                              {VK_RETURN, true},
                              {VK_RETURN, false},
                              {VK_RETURN, true},
                              {VK_RETURN, false}}));
}

}  // namespace
}  // namespace vocadra::platform
