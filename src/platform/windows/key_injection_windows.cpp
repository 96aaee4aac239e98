// Synthetic keys through SendInput. Chords are virtual keys alone (no scan codes): programs read Ctrl+V
// and Shift+Insert by their virtual keys in every keyboard layout, Russian included, so nothing depends on
// which layout is active. Typed text is sent as UTF-16 units (KEYEVENTF_UNICODE), which arrive as the
// characters themselves, also whatever the layout.
#include <windows.h>

#include <initializer_list>
#include <vector>

#include "platform/key_injection.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace {

// Not assigned to any key, so applications ignore it; its only effect is that the Alt release no longer
// follows the Alt press directly, which is what makes a window open its menu bar.
constexpr WORD kMenuMaskKey = 0xFF;

INPUT keyInput(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  // Insert of the navigation block, not the keypad's 0 (which Shift with Num Lock turns into a digit).
  if (vk == VK_INSERT) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  return input;
}

INPUT unitInput(wchar_t unit, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wScan = unit;
  input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
  return input;
}

// One SendInput call, so no other input can land between the strokes. True when all of them went in.
bool send(const std::vector<INPUT>& inputs) {
  if (inputs.empty()) return true;
  const UINT sent =
      SendInput(static_cast<UINT>(inputs.size()), const_cast<INPUT*>(inputs.data()), sizeof(INPUT));
  return sent == inputs.size();
}

// Modifiers down in order, the key down and up, modifiers up in reverse order.
void chord(std::initializer_list<WORD> modifiers, WORD key) {
  std::vector<INPUT> inputs;
  for (WORD m : modifiers) inputs.push_back(keyInput(m, false));
  inputs.push_back(keyInput(key, false));
  inputs.push_back(keyInput(key, true));
  for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m) inputs.push_back(keyInput(*m, true));
  send(inputs);
}

class WindowsKeyInjector final : public KeyInjector {
 public:
  void pasteChord(PasteKeys keys) override {
    switch (keys) {
      case PasteKeys::CtrlV:
        return chord({VK_CONTROL}, 'V');
      case PasteKeys::CtrlShiftV:
        return chord({VK_CONTROL, VK_SHIFT}, 'V');
      case PasteKeys::ShiftInsert:
        return chord({VK_SHIFT}, VK_INSERT);
    }
  }

  // A character outside the basic plane is its two surrogates, each pressed and released: that is how
  // the system's own input methods send them, and programs pair them in WM_CHAR. A line break ("\r\n",
  // "\n" or "\r") is one Return press, as a keyboard types it. The whole text is one SendInput call; it
  // counts as typed only if every event went in.
  // Virtual keys name V whatever the layout, so there is always one.
  bool layoutHasV() override { return true; }

  bool typeText(const std::string& text) override {
    const std::wstring wide = windows::wideFromUtf8(text);
    std::vector<INPUT> inputs;
    inputs.reserve(wide.size() * 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
      const wchar_t unit = wide[i];
      if (unit == L'\r' || unit == L'\n') {
        if (unit == L'\r' && i + 1 < wide.size() && wide[i + 1] == L'\n') ++i;
        inputs.push_back(keyInput(VK_RETURN, false));
        inputs.push_back(keyInput(VK_RETURN, true));
        continue;
      }
      inputs.push_back(unitInput(unit, false));
      inputs.push_back(unitInput(unit, true));
    }
    return send(inputs);
  }

  void menuMaskKey() override { send({keyInput(kMenuMaskKey, false), keyInput(kMenuMaskKey, true)}); }
};

}  // namespace

std::unique_ptr<KeyInjector> makeKeyInjector() {
  return std::make_unique<WindowsKeyInjector>();
}

}  // namespace vocadra::platform
