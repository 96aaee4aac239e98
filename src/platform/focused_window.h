#pragma once

#include <string>

namespace vocadra::platform {

// What is known of the window that has the keyboard focus, to choose how a paste reaches it.
struct FocusedWindow {
  // X11: the two halves of WM_CLASS ("xterm", "XTerm"); Windows: the executable's file name without its
  // folder ("mintty.exe") and the window class ("mintty"). Empty when unknown.
  std::string instance;
  std::string windowClass;
};

// The top-level window with the keyboard focus now; empty fields when there is none or it cannot be told.
FocusedWindow focusedWindow();

}  // namespace vocadra::platform
