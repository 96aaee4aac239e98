#pragma once

// Opening the clipboard, which another program may hold at that moment (clipboard managers read every
// change), so opening is retried a few times before the clipboard counts as busy.
#include <windows.h>

namespace vocadra::platform::windows {

inline constexpr const char* kClipboardBusyText =
    "The native clipboard is not accessible due to being held by another party.";

// The clipboard opened by this thread, on behalf of `window` (the window that becomes its owner on
// EmptyClipboard; none for reading), for as long as this lives.
class OpenClipboardScope {
 public:
  // The thread that owns our clipboard data passes servesRendering: the program holding the clipboard may
  // be waiting for it to render a format (GetClipboardData sends WM_RENDERFORMAT and waits), so its pauses
  // answer sent messages instead of sleeping through them.
  explicit OpenClipboardScope(HWND window, bool servesRendering = false);
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  ~OpenClipboardScope() {
    if (open_) CloseClipboard();
  }
  bool isOpen() const { return open_; }

 private:
  bool open_ = false;
};

}  // namespace vocadra::platform::windows
