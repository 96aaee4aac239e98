#include "platform/windows/clipboard_scope.h"

#include <chrono>
#include <thread>

namespace vocadra::platform::windows {
namespace {

constexpr int kOpenAttempts = 6;
constexpr auto kOpenRetryPause = std::chrono::milliseconds(5);

void pauseAnsweringSentMessages(std::chrono::milliseconds pause) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + pause;
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_SENDMESSAGE, 0);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // delivers what was sent
  }
}

}  // namespace

OpenClipboardScope::OpenClipboardScope(HWND window, bool servesRendering) {
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    if (OpenClipboard(window)) {
      open_ = true;
      return;
    }
    if (attempt == kOpenAttempts) break;
    if (servesRendering)
      pauseAnsweringSentMessages(kOpenRetryPause);
    else
      std::this_thread::sleep_for(kOpenRetryPause);
  }
}

}  // namespace vocadra::platform::windows
