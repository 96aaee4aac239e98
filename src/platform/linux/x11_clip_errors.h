#pragma once

#include <X11/Xlib.h>

#include <mutex>

namespace vocadra::platform {

// Xlib's default error handler ends the process, yet protocol errors are routine for the clipboard and key
// code: the window that asked for the clipboard can be destroyed before the answer reaches it. While an
// instance lives, errors on its connection are dropped for the thread that created it; errors on any other
// connection, or from any other thread, go to the handler that was installed before ours, so the rest of
// the process sees no change. The handler is installed once and never removed, because Xlib's error
// handler is one process-wide slot and swapping it back and forth races with other threads.
class QuietX11Errors {
 public:
  explicit QuietX11Errors(Display* display) : outer_(quiet()) {
    install();
    quiet() = display;
  }
  ~QuietX11Errors() { quiet() = outer_; }
  QuietX11Errors(const QuietX11Errors&) = delete;
  QuietX11Errors& operator=(const QuietX11Errors&) = delete;

 private:
  // Xlib calls the handler on the thread whose request or reply carried the error.
  static Display*& quiet() {
    thread_local Display* display = nullptr;
    return display;
  }
  static XErrorHandler& next() {
    static XErrorHandler handler = nullptr;
    return handler;
  }
  static int onError(Display* display, XErrorEvent* error) {
    if (display == quiet()) return 0;
    const XErrorHandler handler = next();
    return handler ? handler(display, error) : 0;
  }
  static void install() {
    static std::once_flag once;
    std::call_once(once, [] { next() = XSetErrorHandler(onError); });
  }

  Display* outer_;
};

}  // namespace vocadra::platform
