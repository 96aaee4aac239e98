#pragma once

#include <memory>
#include <string>

namespace vocadra::platform {

// The key chords programs take as "paste": most use Ctrl+V; terminals use Ctrl+Shift+V (Ctrl+V types a
// control character there) or Shift+Insert.
enum class PasteKeys { CtrlV, CtrlShiftV, ShiftInsert };

// Synthetic key presses, delivered to whatever window has the keyboard focus. One instance is used by one
// thread at a time.
class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // The chord as one sequence (modifiers down, key down and up, modifiers up), with the key that the
  // focused program reads as V (or Insert) whatever layout is active. Whether it arrives is not checked.
  virtual void pasteChord(PasteKeys keys) = 0;
  // Whether some group of the layout has a key for "v". Without one (a Russian layout alone) Ctrl+V can
  // only be pressed with a key code borrowed for the moment, which browsers ignore.
  virtual bool layoutHasV() = 0;
  // Types `text` (UTF-8) as if from a keyboard, character by character, for programs that take no paste.
  // Line breaks are Return presses. Returns false when nothing could be typed (no display, no input).
  virtual bool typeText(const std::string& text) = 0;
  // A down and up of an unassigned key, sent before an Alt press the hotkey acts on so that the Alt
  // release does not open the focused window's menu.
  virtual void menuMaskKey() = 0;
};

std::unique_ptr<KeyInjector> makeKeyInjector();

}  // namespace vocadra::platform
