#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "core/dispatcher.h"
#include "platform/clipboard.h"
#include "platform/focused_window.h"
#include "platform/key_injection.h"

namespace vocadra::paste {

// How long the pasted text stays on the clipboard before the user's own content is put back: long enough
// for the focused application to ask for it after the chord.
inline constexpr auto kPasteRestoreDelay = std::chrono::milliseconds(180);
// A busy application gets this much longer to ask before the paste counts as not taken.
inline constexpr auto kPasteReadGrace = std::chrono::milliseconds(800);
// Above this, only the text of what the user had copied is kept and put back.
inline constexpr std::size_t kClipboardSaveCap = 32u << 20;

struct PasteServices {
  platform::Clipboard& clipboard;
  platform::KeyInjector& keys;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Not given: every window is an ordinary one.
  std::function<platform::FocusedWindow()> focusedWindow;
  std::function<void(std::string_view)> log = [](std::string_view) {};
};

// paste {text, method?}: the text on the clipboard (hidden from clipboard managers), the paste chord the
// focused window takes, and what the user had copied back afterwards. Answers {delivered}: false when no
// program asked for the text, which is then left on the clipboard for the user to paste by hand.
void addPasteCommand(core::Dispatcher& dispatcher, const PasteServices& services);

}  // namespace vocadra::paste
