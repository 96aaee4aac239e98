#pragma once

#include <memory>

namespace vocadra::platform {

// Synthetic key presses, delivered to whatever window has the keyboard focus. One instance is used by one
// thread at a time.
class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // Ctrl down, V down, V up, Ctrl up, as one sequence. Whether they arrive is not checked.
  virtual void pasteChord() = 0;
  // A down and up of an unassigned key, sent before an Alt press the hotkey acts on so that the Alt
  // release does not open the focused window's menu.
  virtual void menuMaskKey() = 0;
};

std::unique_ptr<KeyInjector> makeKeyInjector();

}  // namespace vocadra::platform
