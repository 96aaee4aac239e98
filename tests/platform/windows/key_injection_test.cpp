// Synthetic keys and the paste they serve, on Wine's desktop: an edit box of the test's own, holding the
// keyboard focus, stands in for the application the user dictates into.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/dispatcher.h"
#include "hotkey/paste_command.h"
#include "platform/clipboard.h"
#include "platform/key_injection.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;
using Strokes = std::vector<std::pair<WPARAM, bool>>;  // virtual key, down

constexpr WORD kMarker = VK_F24;  // types nothing: once the box has it, every key before it arrived
constexpr UINT kHoldClipboard = WM_APP + 7, kLetGoOfClipboard = WM_APP + 8;

// A single-line edit box in a window on a thread of its own. It records the keys it gets and, on request,
// opens the clipboard itself and keeps it open, as an application busy with the clipboard would.
class EditWindow {
 public:
  EditWindow() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(m_);
    cv_.wait_for(lock, 10s, [&] { return started_; });
  }
  ~EditWindow() {
    if (frame_) PostMessageW(frame_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  bool focused() const { return frame_ && GetForegroundWindow() == frame_ && focusedEdit_; }

  std::string text() const {
    wchar_t buffer[512] = {};
    GetWindowTextW(edit_, buffer, 512);
    return windows::utf8FromWide(buffer);
  }
  void clear() {
    SetWindowTextW(edit_, L"");
    std::lock_guard lock(m_);
    strokes_.clear();
  }
  // Whether the box holds the clipboard open now.
  bool holdClipboard(bool hold) {
    return SendMessageW(frame_, hold ? kHoldClipboard : kLetGoOfClipboard, 0, 0) != 0;
  }

  // Sends the marker key and waits until the box has its release: every key sent before it has arrived.
  bool drain() {
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = inputs[1].ki.wVk = kMarker;
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 5s, [&] {
      return std::find(strokes_.begin(), strokes_.end(), std::pair<WPARAM, bool>{kMarker, false}) !=
             strokes_.end();
    });
  }
  Strokes strokesBeforeMarker() {
    std::lock_guard lock(m_);
    Strokes out = strokes_;
    std::erase_if(out, [](const auto& s) { return s.first == kMarker; });
    return out;
  }

 private:
  static LRESULT CALLBACK frameProcedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
      case kHoldClipboard:
        return OpenClipboard(hwnd);
      case kLetGoOfClipboard:
        return CloseClipboard();
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, w, l);
  }
  static LRESULT CALLBACK editProcedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<EditWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) {
      std::lock_guard lock(self->m_);
      self->strokes_.emplace_back(w, message == WM_KEYDOWN || message == WM_SYSKEYDOWN);
      self->cv_.notify_all();
    }
    return CallWindowProcW(self->editDefault_, hwnd, message, w, l);
  }

  void serve() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = frameProcedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VocadraPasteTarget";
    RegisterClassW(&wc);  // fails harmlessly when an earlier test registered it
    frame_ = CreateWindowExW(0, wc.lpszClassName, L"paste target", WS_OVERLAPPEDWINDOW, 100, 100, 400, 120,
                             nullptr, nullptr, wc.hInstance, nullptr);
    if (frame_)
      edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10,
                              360, 24, frame_, nullptr, wc.hInstance, nullptr);
    if (edit_) {
      SetWindowLongPtrW(edit_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      editDefault_ = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProcedure)));
      ShowWindow(frame_, SW_SHOW);
      // The focus arrives through the message loop, and the desktop may hand it elsewhere once more while
      // the window appears, so it counts once it has stayed.
      int steady = 0;
      for (int i = 0; i < 500 && steady < 20; ++i) {
        if (GetForegroundWindow() == frame_ && GetFocus() == edit_) {
          ++steady;
        } else {
          steady = 0;
          SetForegroundWindow(frame_);
          SetFocus(edit_);
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
        Sleep(10);
      }
      focusedEdit_ = steady > 0;
    }
    {
      std::lock_guard lock(m_);
      started_ = true;
    }
    cv_.notify_all();
    if (!edit_) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool started_ = false;
  HWND frame_ = nullptr;
  HWND edit_ = nullptr;
  bool focusedEdit_ = false;
  WNDPROC editDefault_ = nullptr;
  Strokes strokes_;
};

class WindowsKeyInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<EditWindow>();
    ASSERT_TRUE(window->focused()) << "the edit box could not take the keyboard focus";
  }

  std::unique_ptr<EditWindow> window;
  std::unique_ptr<Clipboard> clipboard = makeClipboard();
  std::unique_ptr<KeyInjector> keys = makeKeyInjector();
};

TEST_F(WindowsKeyInjectionTest, EachSequenceArrivesWholeAndInOrder) {
  struct Case {
    const char* what;
    std::function<void(KeyInjector&)> send;
    Strokes strokes;
    std::string typed;
  };
  const Case cases[] = {
      {"paste chord",
       [](KeyInjector& k) { k.pasteChord(); },
       {{VK_CONTROL, true}, {'V', true}, {'V', false}, {VK_CONTROL, false}},
       "на буфере"},
      {"menu mask key", [](KeyInjector& k) { k.menuMaskKey(); }, {{0xFF, true}, {0xFF, false}}, ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(clipboard->writeText("на буфере"), std::nullopt);
    window->clear();
    c.send(*keys);
    ASSERT_TRUE(window->drain()) << c.what;
    EXPECT_EQ(window->strokesBeforeMarker(), c.strokes) << c.what;
    EXPECT_EQ(window->text(), c.typed) << c.what;
  }
}

// The paste command as the app wires it: the real clipboard and keys, and real pauses.
class WindowsPasteTest : public WindowsKeyInjectionTest {
 protected:
  void SetUp() override {
    WindowsKeyInjectionTest::SetUp();
    hotkey::addPasteCommand(dispatcher, {*clipboard, *keys, [](std::chrono::milliseconds pause) {
                                           std::this_thread::sleep_for(pause);
                                         }});
  }

  core::CommandResult paste(const std::string& text) {
    auto done = std::make_shared<std::promise<core::CommandResult>>();
    auto result = done->get_future();
    dispatcher.call("paste", Json{{"text", text}},
                    [done](core::CommandResult r) { done->set_value(std::move(r)); });
    if (result.wait_for(10s) != std::future_status::ready)
      return core::CommandResult::failure("paste never ended");
    return result.get();
  }

  core::TaskPool pool;
  core::Dispatcher dispatcher{pool};
};

TEST_F(WindowsPasteTest, CyrillicTextIsTypedAndTheClipboardsTextComesBack) {
  const std::string dictated = "Привет, мир — Ёё ✓";
  struct Case {
    const char* before;
    std::function<void(Clipboard&)> put;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"text", [](Clipboard& c) { ASSERT_EQ(c.writeText("старый текст"), std::nullopt); }, "старый текст"},
      // Only text is kept: a picture is gone and the dictated text stays.
      {"a picture",
       [](Clipboard&) {
         ASSERT_TRUE(OpenClipboard(nullptr));
         EmptyClipboard();
         BITMAPINFOHEADER header{};
         header.biSize = sizeof header;
         header.biWidth = header.biHeight = header.biPlanes = 1;
         header.biBitCount = 24;
         HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, sizeof header + 4);
         std::memcpy(GlobalLock(dib), &header, sizeof header);
         GlobalUnlock(dib);
         SetClipboardData(CF_DIB, dib);
         CloseClipboard();
       },
       dictated},
  };
  for (const Case& c : cases) {
    c.put(*clipboard);
    window->clear();
    const core::CommandResult result = paste(dictated);
    EXPECT_TRUE(result.ok) << c.before << ": " << result.value.dump();
    ASSERT_TRUE(window->drain());
    EXPECT_EQ(window->text(), dictated) << c.before;
    EXPECT_EQ(clipboard->readText(), c.after) << c.before;
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB)) << c.before;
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

}  // namespace
}  // namespace vocadra::platform
