// The Unicode text clipboard on Wine's desktop, checked against what other programs put there and read from
// it through the plain clipboard calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clipboard.h"

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;

// Puts one format on the clipboard the way another program would (replacing everything), or empties it
// when `format` is 0.
void place(UINT format, const void* bytes, std::size_t size) {
  bool open = false;
  for (int i = 0; i < 100 && !(open = OpenClipboard(nullptr)); ++i) Sleep(10);
  ASSERT_TRUE(open) << "the clipboard stayed busy";
  EmptyClipboard();
  if (format) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(memory), bytes, size);
    GlobalUnlock(memory);
    EXPECT_NE(SetClipboardData(format, memory), nullptr);
  }
  CloseClipboard();
}
void placeWide(const std::wstring& text) {
  place(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}
// A one-pixel picture and nothing else.
void placePicture() {
  struct {
    BITMAPINFOHEADER header;
    DWORD pixel;
  } dib{};
  dib.header.biSize = sizeof dib.header;
  dib.header.biWidth = dib.header.biHeight = 1;
  dib.header.biPlanes = 1;
  dib.header.biBitCount = 24;
  dib.pixel = 0x00FF8000;
  place(CF_DIB, &dib, sizeof dib);
}

// The Unicode text as another program reads it: the UTF-16 up to the terminating NUL.
std::optional<std::wstring> foreignRead() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> out;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
      out = std::wstring(text);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

// Another program's window that opens the clipboard and keeps it open until told to let go. (The system
// tells openers apart by their window: two openers without one would both get in.)
class ClipboardHolder {
 public:
  ClipboardHolder() {
    thread_ = std::thread([this] {
      HWND window =
          CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      const bool opened = window && OpenClipboard(window);
      {
        std::unique_lock lock(m_);
        held_ = opened;
        ready_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return letGo_; });
      }
      if (opened) CloseClipboard();
      if (window) DestroyWindow(window);
    });
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~ClipboardHolder() {
    letGo();
    thread_.join();
  }
  bool held() const { return held_; }
  void letGo() {
    std::lock_guard lock(m_);
    letGo_ = true;
    cv_.notify_all();
  }

 private:
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false, held_ = false, letGo_ = false;
};

TEST(WindowsClipboard, TextWrittenIsUnicodeTextOthersReadAndReadsBackTheSame) {
  struct Case {
    const char* utf8;
    const wchar_t* utf16;
  };
  const Case cases[] = {
      {"Привет, мир", L"Привет, мир"},
      {"line one\r\nline two", L"line one\r\nline two"},
      {"emoji \xF0\x9F\x98\x80 outside the basic plane", L"emoji \U0001F600 outside the basic plane"},
      {"", L""},
  };
  const auto clipboard = makeClipboard();
  for (const Case& c : cases) {
    ASSERT_EQ(clipboard->writeText(c.utf8), std::nullopt) << c.utf8;
    EXPECT_EQ(foreignRead(), std::wstring(c.utf16)) << c.utf8;
    EXPECT_EQ(clipboard->readText(), std::string(c.utf8));
  }
}

TEST(WindowsClipboard, ReadsOtherProgramsTextUpToItsFirstNulAndNothingElse) {
  struct Case {
    const char* what;
    std::function<void()> put;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"text with a NUL inside", [] { placeWide(std::wstring(L"до\0после", 8)); }, "до"},
      {"an unpaired surrogate", [] { placeWide(L"broken \xD83D text"); }, std::nullopt},
      {"a picture only", placePicture, std::nullopt},
      {"an empty clipboard", [] { place(0, nullptr, 0); }, std::nullopt},
  };
  const auto clipboard = makeClipboard();
  for (const Case& c : cases) {
    c.put();
    EXPECT_EQ(clipboard->readText(), c.read) << c.what;
  }
}

TEST(WindowsClipboard, AClipboardHeldOpenElsewhereIsBusyForWritingAndHasNothingToRead) {
  const auto clipboard = makeClipboard();
  ASSERT_EQ(clipboard->writeText("before"), std::nullopt);
  {
    ClipboardHolder holder;
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(clipboard->writeText("during"),
              "The native clipboard is not accessible due to being held by another party.");
    EXPECT_EQ(clipboard->readText(), std::nullopt);
  }
  EXPECT_EQ(clipboard->readText(), "before") << "the failed write left the clipboard alone";
  EXPECT_EQ(clipboard->writeText("after"), std::nullopt);
  EXPECT_EQ(foreignRead(), L"after");
}

TEST(WindowsClipboard, ABriefHoldElsewhereIsWaitedOut) {
  const auto clipboard = makeClipboard();
  ClipboardHolder holder;
  ASSERT_TRUE(holder.held());
  // Let go a moment after the writer's first attempt, well inside the 25 ms its retries span. Spinning
  // rather than sleeping: a sleep here can oversleep by more than that.
  std::atomic<bool> writing{false};
  std::thread release([&] {
    while (!writing) std::this_thread::yield();
    const auto at = std::chrono::steady_clock::now() + 3ms;
    while (std::chrono::steady_clock::now() < at) std::this_thread::yield();
    holder.letGo();
  });
  writing = true;
  const auto result = clipboard->writeText("after a wait");
  release.join();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(foreignRead(), L"after a wait");
}

}  // namespace
}  // namespace vocadra::platform
