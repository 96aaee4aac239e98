#include "platform/windows/clipboard_owner_window.h"

#include <future>

#include "platform/windows/clipboard_scope.h"
#include "platform/windows/win_handles.h"

namespace vocadra::platform::windows {
namespace {

constexpr wchar_t kClassName[] = L"VocadraClipboardOwner";
constexpr UINT kRunJob = WM_APP + 1;  // lParam: the Job and its answer
constexpr UINT kClose = WM_APP + 2;

struct JobCall {
  const ClipboardOwnerWindow::Job& job;
  std::optional<std::string> answer;
};

}  // namespace

ClipboardOwnerWindow::ClipboardOwnerWindow() {
  std::promise<void> made;
  std::future<void> madeFuture = made.get_future();
  thread_ = std::thread([this, made = std::move(made)]() mutable {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kClassName;
      return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (registered)
      window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), this);
    if (!window_) creationError_ = systemErrorText(GetLastError());
    made.set_value();
    if (window_) serve();
  });
  madeFuture.wait();
}

ClipboardOwnerWindow::~ClipboardOwnerWindow() {
  if (window_) SendMessageW(window_, kClose, 0, 0);
  thread_.join();
}

std::optional<std::string> ClipboardOwnerWindow::run(const Job& job) {
  if (!window_) return "Could not make the clipboard's owner window: " + creationError_;
  JobCall call{job, std::nullopt};
  SendMessageW(window_, kRunJob, 0, reinterpret_cast<LPARAM>(&call));
  return call.answer;
}

void ClipboardOwnerWindow::owe(std::wstring text) {
  std::lock_guard lock(mutex_);
  owed_ = std::move(text);
  rendered_ = read_ = false;
}

void ClipboardOwnerWindow::oweNothing() {
  std::lock_guard lock(mutex_);
  owed_.reset();
  rendered_ = read_ = false;
}

bool ClipboardOwnerWindow::waitUntilRead(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return read_ || rendered_ || !owed_; });
  return read_;
}

void ClipboardOwnerWindow::serve() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

LRESULT CALLBACK ClipboardOwnerWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<ClipboardOwnerWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<ClipboardOwnerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  return self ? self->onMessage(window, message, w, l) : DefWindowProcW(window, message, w, l);
}

LRESULT ClipboardOwnerWindow::onMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kRunJob: {
      auto* call = reinterpret_cast<JobCall*>(l);
      call->answer = call->job();
      return 0;
    }
    case kClose:
      DestroyWindow(window);
      return 0;
    case WM_RENDERFORMAT:
      // The clipboard is open by whoever asked; the data is set without opening it again.
      if (w == CF_UNICODETEXT) render(true);
      return 0;
    case WM_RENDERALLFORMATS: {
      // Sent before the window goes while something is still owed; nobody has the clipboard open then.
      OpenClipboardScope clipboard(window, true);
      if (clipboard.isOpen() && GetClipboardOwner() == window) render(false);
      return 0;
    }
    case WM_DESTROYCLIPBOARD: {
      // Someone (this process too, before each offer) emptied the clipboard: the text is no longer owed.
      std::lock_guard lock(mutex_);
      owed_.reset();
      changed_.notify_all();
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

void ClipboardOwnerWindow::render(bool forReader) {
  UniqueGlobal memory;
  {
    std::lock_guard lock(mutex_);
    if (!owed_ || rendered_) return;
    memory = globalCopy(owed_->data(), owed_->size() * sizeof(wchar_t));
  }
  if (!memory || !SetClipboardData(CF_UNICODETEXT, memory.get())) return;
  memory.release();  // the clipboard owns it now
  std::lock_guard lock(mutex_);
  rendered_ = true;
  if (forReader && ownReads_ == 0) read_ = true;
  changed_.notify_all();
}

}  // namespace vocadra::platform::windows
