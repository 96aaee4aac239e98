#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vocadra::config {

struct Size {
  int width = 0;
  int height = 0;
};

// One webview window as the shell creates it at start. Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  std::string page;                  // file name under the app origin
  std::optional<std::string> title;  // none: the shell's default native title
  Size size;
  std::optional<Size> minimumSize;
  bool visibleAtStart = false;
  bool framed = true;  // native frame and shadow
  bool transparent = false;
  bool alwaysOnTop = false;
  bool inTaskbar = true;
  bool resizable = true;
  bool takesFocus = true;  // created with the keyboard focus
  bool centred = false;
};

// The windows in the order they are created.
const std::vector<WindowSpec>& windowSet();

const WindowSpec* findWindow(const std::string& label);

}  // namespace vocadra::config
