#pragma once

// An edit box of the test's own, holding the keyboard focus on Wine's desktop: it stands in for the
// application the user dictates into.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/wide_text.h"

namespace vocadra::platform::wintest {

using Strokes = std::vector<std::pair<WPARAM, bool>>;  // virtual key, down

// The edit box in a frame window on a thread of its own. It records the keys it gets and, on request,
// opens the clipboard itself and keeps it open, as an application busy with the clipboard would.
class EditWindow {
 public:
  struct Options {
    // The frame's window class: what the paste plan sees of the window.
    const wchar_t* frameClass = L"VocadraPasteTarget";
    // Added to the edit box's style: ES_MULTILINE | ES_WANTRETURN, ES_READONLY.
    DWORD editStyle = 0;
  };

  EditWindow() : EditWindow(Options{}) {}
  explicit EditWindow(Options options) : options_(options) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_; });
  }
  ~EditWindow() {
    if (frame_) PostMessageW(frame_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  EditWindow(const EditWindow&) = delete;
  EditWindow& operator=(const EditWindow&) = delete;

  bool focused() const { return frame_ && GetForegroundWindow() == frame_ && focusedEdit_; }
  HWND edit() const { return edit_; }

  std::string text() const {
    std::wstring buffer(static_cast<std::size_t>(GetWindowTextLengthW(edit_)) + 1, L'\0');
    buffer.resize(
        static_cast<std::size_t>(GetWindowTextW(edit_, buffer.data(), static_cast<int>(buffer.size()))));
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
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] {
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
  static constexpr WORD kMarker = VK_F24;  // types nothing: once the box has it, every key before it arrived
  static constexpr UINT kHoldClipboard = WM_APP + 7, kLetGoOfClipboard = WM_APP + 8;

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
    wc.lpszClassName = options_.frameClass;
    RegisterClassW(&wc);  // fails harmlessly when an earlier test registered it
    frame_ = CreateWindowExW(0, wc.lpszClassName, L"paste target", WS_OVERLAPPEDWINDOW, 100, 100, 400, 160,
                             nullptr, nullptr, wc.hInstance, nullptr);
    if (frame_)
      edit_ = CreateWindowExW(0, L"EDIT", L"",
                              WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | options_.editStyle, 10, 10,
                              360, 80, frame_, nullptr, wc.hInstance, nullptr);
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

  Options options_;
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

}  // namespace vocadra::platform::wintest
