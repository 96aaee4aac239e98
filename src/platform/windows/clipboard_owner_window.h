#pragma once

// The hidden window that owns what this process puts on the clipboard, on a thread of its own with a
// message loop, so that the system can ask it at any moment for a text offered with delayed rendering
// (SetClipboardData(CF_UNICODETEXT, NULL)). The request (WM_RENDERFORMAT) is how this process learns that
// a program took the text: the system keeps no other trace of a read.
//
// Threads: the owner thread runs the window and every job given to run(); the clipboard is written only
// there, opened on behalf of the window, so the window becomes the owner. Any thread may call run(),
// waitUntilRead() and OwnRead. Locks: mutex_ guards what is owed and whether it was read.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vocadra::platform::windows {

class ClipboardOwnerWindow {
 public:
  using Job = std::function<std::optional<std::string>()>;

  ClipboardOwnerWindow();
  // Destroys the window, which first renders a text still owed (WM_RENDERALLFORMATS), so it outlives us.
  ~ClipboardOwnerWindow();
  ClipboardOwnerWindow(const ClipboardOwnerWindow&) = delete;
  ClipboardOwnerWindow& operator=(const ClipboardOwnerWindow&) = delete;

  HWND window() const { return window_; }

  // Runs `job` on the owner thread and answers what it answered: an error text, or nothing when it did
  // what it should. The job opens the clipboard on behalf of window().
  std::optional<std::string> run(const Job& job);

  // For jobs, after EmptyClipboard: `text` (UTF-16 with its terminating NUL) is owed as CF_UNICODETEXT
  // until another EmptyClipboard; oweNothing() when what was just offered carries its own data.
  void owe(std::wstring text);
  void oweNothing();

  // Waits at most `limit` until the owed text has been rendered for someone other than this process's
  // own reads; false at once when nothing is owed or the text was already rendered for ourselves.
  bool waitUntilRead(std::chrono::milliseconds limit);

  // Lives while this process has the clipboard open to read it, so that a rendering it causes itself is
  // not taken for another program's read.
  class OwnRead {
   public:
    explicit OwnRead(ClipboardOwnerWindow& owner) : owner_(owner) { ++owner_.ownReads_; }
    ~OwnRead() { --owner_.ownReads_; }
    OwnRead(const OwnRead&) = delete;
    OwnRead& operator=(const OwnRead&) = delete;

   private:
    ClipboardOwnerWindow& owner_;
  };

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT onMessage(HWND window, UINT message, WPARAM w, LPARAM l);
  void serve();
  // Puts the owed text on the clipboard; `forReader` when a program asked for it (not when leaving).
  void render(bool forReader);

  std::thread thread_;
  HWND window_ = nullptr;
  std::string creationError_;
  std::atomic<int> ownReads_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::wstring> owed_;
  bool rendered_ = false;
  bool read_ = false;
};

}  // namespace vocadra::platform::windows
