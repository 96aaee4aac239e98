#pragma once

#include <chrono>
#include <functional>

#include "core/dispatcher.h"
#include "platform/clipboard.h"
#include "platform/key_injection.h"

namespace vocadra::hotkey {

// How long the pasted text stays on the clipboard before the user's own text is put back: long enough for
// the focused application to ask for it after the Ctrl+V.
inline constexpr auto kPasteRestoreDelay = std::chrono::milliseconds(180);
// Where the clipboard can tell that nobody has read the text yet (X11, where the owner serves every read),
// a busy application gets this much longer before its paste would find the old text again.
inline constexpr auto kPasteReadGrace = std::chrono::milliseconds(800);

struct PasteServices {
  platform::Clipboard& clipboard;
  platform::KeyInjector& keys;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// paste {text}: clipboard, Ctrl+V, and the previous clipboard text back afterwards.
void addPasteCommand(core::Dispatcher& dispatcher, const PasteServices& services);

}  // namespace vocadra::hotkey
