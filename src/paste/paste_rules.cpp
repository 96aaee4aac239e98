#include "paste/paste_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace vocadra::paste {
namespace {

using platform::PasteKeys;

struct Terminal {
  std::string_view name;  // matched against either half of the window's class, ignoring case
  PasteKeys keys;
  bool primary;
};

// xterm and rxvt paste the primary selection on Shift+Insert and have no clipboard chord of their own;
// the terminals of the desktops and the GPU ones take Ctrl+Shift+V; on Windows, mintty and PuTTY read
// Shift+Insert from the clipboard, while the console and Windows Terminal take Ctrl+V like anyone else.
constexpr std::array kTerminals{
    Terminal{"xterm", PasteKeys::ShiftInsert, true},
    Terminal{"uxterm", PasteKeys::ShiftInsert, true},
    Terminal{"urxvt", PasteKeys::ShiftInsert, true},
    Terminal{"rxvt", PasteKeys::ShiftInsert, true},
    Terminal{"rxvt-unicode", PasteKeys::ShiftInsert, true},
    Terminal{"gnome-terminal", PasteKeys::CtrlShiftV, false},
    Terminal{"gnome-terminal-server", PasteKeys::CtrlShiftV, false},
    Terminal{"org.gnome.console", PasteKeys::CtrlShiftV, false},
    Terminal{"kgx", PasteKeys::CtrlShiftV, false},
    Terminal{"org.gnome.ptyxis", PasteKeys::CtrlShiftV, false},
    Terminal{"konsole", PasteKeys::CtrlShiftV, false},
    Terminal{"yakuake", PasteKeys::CtrlShiftV, false},
    Terminal{"xfce4-terminal", PasteKeys::CtrlShiftV, false},
    Terminal{"lxterminal", PasteKeys::CtrlShiftV, false},
    Terminal{"qterminal", PasteKeys::CtrlShiftV, false},
    Terminal{"mate-terminal", PasteKeys::CtrlShiftV, false},
    Terminal{"tilix", PasteKeys::CtrlShiftV, false},
    Terminal{"terminator", PasteKeys::CtrlShiftV, false},
    Terminal{"guake", PasteKeys::CtrlShiftV, false},
    Terminal{"tilda", PasteKeys::CtrlShiftV, false},
    Terminal{"sakura", PasteKeys::CtrlShiftV, false},
    Terminal{"terminology", PasteKeys::CtrlShiftV, false},
    Terminal{"deepin-terminal", PasteKeys::CtrlShiftV, false},
    Terminal{"alacritty", PasteKeys::CtrlShiftV, false},
    Terminal{"kitty", PasteKeys::CtrlShiftV, false},
    Terminal{"org.wezfurlong.wezterm", PasteKeys::CtrlShiftV, false},
    Terminal{"wezterm", PasteKeys::CtrlShiftV, false},
    Terminal{"foot", PasteKeys::CtrlShiftV, false},
    Terminal{"com.mitchellh.ghostty", PasteKeys::CtrlShiftV, false},
    Terminal{"st-256color", PasteKeys::CtrlShiftV, false},
    Terminal{"st", PasteKeys::CtrlShiftV, false},
    Terminal{"cool-retro-term", PasteKeys::CtrlShiftV, false},
    Terminal{"mintty", PasteKeys::ShiftInsert, false},
    Terminal{"mintty.exe", PasteKeys::ShiftInsert, false},
    Terminal{"putty", PasteKeys::ShiftInsert, false},
    Terminal{"putty.exe", PasteKeys::ShiftInsert, false},
    Terminal{"kitty.exe", PasteKeys::ShiftInsert, false},
};

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const Terminal* terminalFor(const platform::FocusedWindow& window) {
  for (const Terminal& t : kTerminals)
    if (sameName(t.name, window.instance) || sameName(t.name, window.windowClass)) return &t;
  return nullptr;
}

}  // namespace

std::optional<PasteMethod> parsePasteMethod(std::string_view name) {
  if (name == "auto") return PasteMethod::Automatic;
  if (name == "ctrl_v") return PasteMethod::CtrlV;
  if (name == "ctrl_shift_v") return PasteMethod::CtrlShiftV;
  if (name == "shift_insert") return PasteMethod::ShiftInsert;
  if (name == "type") return PasteMethod::Type;
  return std::nullopt;
}

PastePlan planPaste(PasteMethod method, const platform::FocusedWindow& window, bool layoutHasV) {
  const Terminal* terminal = terminalFor(window);
  PastePlan plan;
  plan.terminal = terminal != nullptr;
  switch (method) {
    case PasteMethod::Type:
      plan.type = true;
      break;
    case PasteMethod::CtrlV:
      plan.keys = PasteKeys::CtrlV;
      break;
    case PasteMethod::CtrlShiftV:
      plan.keys = PasteKeys::CtrlShiftV;
      break;
    case PasteMethod::ShiftInsert:
      plan.keys = PasteKeys::ShiftInsert;
      plan.primaryToo = true;
      break;
    case PasteMethod::Automatic:
      if (!layoutHasV) {
        plan.keys = PasteKeys::ShiftInsert;
        plan.primaryToo = true;
      } else if (terminal) {
        plan.keys = terminal->keys;
        plan.primaryToo = terminal->primary;
      }
      break;
  }
  return plan;
}

}  // namespace vocadra::paste
