// The Windows clipboard. Reads open it without a window on the calling thread; everything written goes
// through the owner window's thread (clipboard_owner_window.h), so that window owns it.
//
// A text hidden from the clipboard history is offered with delayed rendering: the system asks the owner
// window for it the moment a program reads it, which is the only way to learn that the paste was taken.
// An ordinary text carries its data at once: it is what the user is left with when nobody took the paste,
// so it must stay even if this process dies, and nobody waits to learn whether it is read. A delayed text
// still owed when the clipboard goes is rendered first, so it stays too.
//
// Primary exists on X11 only: here nothing is saved or restored for it and nothing is offered there.
#include <windows.h>

#include <algorithm>
#include <array>

#include "platform/clipboard.h"
#include "platform/windows/clipboard_formats.h"
#include "platform/windows/clipboard_owner_window.h"
#include "platform/windows/clipboard_scope.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win_handles.h"

namespace vocadra::platform {
namespace {

using windows::OpenClipboardScope;

// Beside a hidden text: the clipboard history, the cloud clipboard and clipboard monitors leave it out.
constexpr std::array<const wchar_t*, 3> kHistoryExclusions{
    L"ExcludeClipboardContentFromMonitorProcessing",
    L"CanIncludeInClipboardHistory",
    L"CanUploadToCloudClipboard",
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

std::optional<std::string> setData(UINT format, const void* bytes, std::size_t size, const char* what) {
  windows::UniqueGlobal memory = windows::globalCopy(bytes, size);
  if (!memory)
    return std::string("Could not allocate memory for ") + what + ": " +
           windows::systemErrorText(GetLastError());
  if (!SetClipboardData(format, memory.get()))
    return std::string("Could not place ") + what +
           " on the clipboard: " + windows::systemErrorText(GetLastError());
  memory.release();  // the clipboard owns it now
  return std::nullopt;
}

class WindowsClipboard final : public Clipboard {
 public:
  std::optional<std::string> readText() override {
    OpenClipboardScope clipboard(nullptr);
    if (!clipboard.isOpen() || !IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
    windows::ClipboardOwnerWindow::OwnRead reading(owner_);
    // The system still owns the data handle; it is only looked at.
    windows::GlobalView<wchar_t> view(GetClipboardData(CF_UNICODETEXT));
    if (!view.data()) return std::nullopt;
    const wchar_t* begin = view.data();
    const wchar_t* end = std::find(begin, begin + view.size(), L'\0');
    return strictUtf8(std::wstring_view(begin, static_cast<std::size_t>(end - begin)));
  }

  std::optional<std::string> offerText(const std::string& text, const TextOffer& how) override {
    std::wstring wide = windows::wideFromUtf8(text);
    wide.push_back(L'\0');
    return owner_.run([&]() -> std::optional<std::string> {
      OpenClipboardScope clipboard(owner_.window(), true);
      if (!clipboard.isOpen()) return std::string(windows::kClipboardBusyText);
      if (!EmptyClipboard())
        return "Could not empty the clipboard: " + windows::systemErrorText(GetLastError());
      if (!how.hideFromHistory) {
        owner_.oweNothing();
        return setData(CF_UNICODETEXT, wide.data(), wide.size() * sizeof(wchar_t), "the clipboard text");
      }
      owner_.owe(std::move(wide));
      // A delayed format answers no handle even when it was taken, so the list of formats tells.
      SetLastError(ERROR_SUCCESS);
      SetClipboardData(CF_UNICODETEXT, nullptr);
      const DWORD offerError = GetLastError();
      if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) {
        owner_.oweNothing();
        return "Could not offer the text on the clipboard: " + windows::systemErrorText(offerError);
      }
      const DWORD no = 0;
      for (const wchar_t* name : kHistoryExclusions)
        if (auto error = setData(RegisterClipboardFormatW(name), &no, sizeof no, "a clipboard history mark"))
          return error;
      return std::nullopt;
    });
  }

  std::optional<ClipboardSnapshot> snapshot(Selection selection, std::size_t cap) override {
    if (selection != Selection::Clipboard) return std::nullopt;
    OpenClipboardScope clipboard(nullptr);
    if (!clipboard.isOpen()) return std::nullopt;
    windows::ClipboardOwnerWindow::OwnRead reading(owner_);
    return windows::saveClipboardFormats(cap);
  }

  // Emptying the clipboard also tells the owner window (WM_DESTROYCLIPBOARD) that its text is no longer
  // owed.
  std::optional<std::string> restore(Selection selection, const ClipboardSnapshot& snapshot) override {
    if (selection != Selection::Clipboard) return std::nullopt;
    return owner_.run([&]() -> std::optional<std::string> {
      OpenClipboardScope clipboard(owner_.window(), true);
      if (!clipboard.isOpen()) return std::string(windows::kClipboardBusyText);
      if (!EmptyClipboard())
        return "Could not empty the clipboard: " + windows::systemErrorText(GetLastError());
      return windows::placeClipboardFormats(snapshot.items);
    });
  }

  bool waitUntilRead(std::chrono::milliseconds limit) override { return owner_.waitUntilRead(limit); }

 private:
  windows::ClipboardOwnerWindow owner_;
};

}  // namespace

std::unique_ptr<Clipboard> makeClipboard() {
  return std::make_unique<WindowsClipboard>();
}

}  // namespace vocadra::platform
