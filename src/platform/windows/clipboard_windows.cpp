// The Windows clipboard, Unicode text only. The system keeps what is written, so the text stays available
// after this process stops caring about it, and nobody tells the writer when it is read.
//
// The clipboard is opened without an owner window, by whichever thread calls, and closed again before each
// call returns. Another program may have it open at that moment (clipboard managers read every change),
// so opening is retried a few times before the clipboard counts as busy.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/clipboard.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win_handles.h"

namespace vocadra::platform {
namespace {

constexpr int kOpenAttempts = 6;
constexpr auto kOpenRetryPause = std::chrono::milliseconds(5);

constexpr const char* kBusyText =
    "The native clipboard is not accessible due to being held by another party.";

// The clipboard opened by this thread for as long as this lives.
class OpenClipboardScope {
 public:
  OpenClipboardScope() {
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
      if (OpenClipboard(nullptr)) {
        open_ = true;
        return;
      }
      if (attempt < kOpenAttempts) std::this_thread::sleep_for(kOpenRetryPause);
    }
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  ~OpenClipboardScope() {
    if (open_) CloseClipboard();
  }
  bool isOpen() const { return open_; }

 private:
  bool open_ = false;
};

// Strict UTF-16 to UTF-8: text with an unpaired surrogate is not text anyone wrote, so it is not taken.
std::optional<std::string> strictUtf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), utf8.data(),
                      size, nullptr, nullptr);
  return utf8;
}

class WindowsClipboard final : public Clipboard {
 public:
  std::optional<std::string> readText() override {
    OpenClipboardScope clipboard;
    if (!clipboard.isOpen() || !IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
    // The system still owns the data handle; it is only looked at.
    windows::GlobalView<wchar_t> view(GetClipboardData(CF_UNICODETEXT));
    if (!view.data()) return std::nullopt;
    const wchar_t* begin = view.data();
    const wchar_t* end = std::find(begin, begin + view.size(), L'\0');
    return strictUtf8(std::wstring_view(begin, static_cast<std::size_t>(end - begin)));
  }

  std::optional<std::string> writeText(const std::string& text) override {
    const std::wstring wide = windows::wideFromUtf8(text);
    windows::UniqueGlobal memory(GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t)));
    if (!memory)
      return "Could not allocate memory for the clipboard text: " + windows::systemErrorText(GetLastError());
    {
      windows::GlobalView<wchar_t> view(memory.get());
      if (!view.data())
        return "Could not prepare the clipboard text: " + windows::systemErrorText(GetLastError());
      std::memcpy(view.data(), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    }

    OpenClipboardScope clipboard;
    if (!clipboard.isOpen()) return std::string(kBusyText);
    if (!EmptyClipboard())
      return "Could not empty the clipboard: " + windows::systemErrorText(GetLastError());
    if (!SetClipboardData(CF_UNICODETEXT, memory.get()))
      return "Could not place the text on the clipboard: " + windows::systemErrorText(GetLastError());
    memory.release();  // the clipboard owns it now
    return std::nullopt;
  }

  bool waitUntilRead(std::chrono::milliseconds) override { return false; }
};

}  // namespace

std::unique_ptr<Clipboard> makeClipboard() {
  return std::make_unique<WindowsClipboard>();
}

}  // namespace vocadra::platform
