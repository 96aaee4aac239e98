#pragma once

#include <optional>
#include <string_view>

#include "platform/focused_window.h"
#include "platform/key_injection.h"

namespace vocadra::paste {

// The user's choice in the settings ("Способ вставки").
enum class PasteMethod { Automatic, CtrlV, CtrlShiftV, ShiftInsert, Type };

// "auto", "ctrl_v", "ctrl_shift_v", "shift_insert", "type"; nothing for any other text.
std::optional<PasteMethod> parsePasteMethod(std::string_view name);

// How one paste reaches the focused window.
struct PastePlan {
  // Type the text key by key instead of pasting it.
  bool type = false;
  platform::PasteKeys keys = platform::PasteKeys::CtrlV;
  // Also offer the text as the primary selection: the terminals whose Shift+Insert reads it.
  bool primaryToo = false;
  // The window is a terminal we know (for the log).
  bool terminal = false;
};

// Automatic: Ctrl+V for ordinary windows; the chord each known terminal takes; on a layout without any "v"
// (`layoutHasV` false) Shift+Insert everywhere, which every toolkit and browser takes as paste. A chosen
// chord is used as it is. Shift+Insert also offers the primary selection, which is what X terminals (and a
// few editors) read for it.
PastePlan planPaste(PasteMethod method, const platform::FocusedWindow& window, bool layoutHasV = true);

}  // namespace vocadra::paste
