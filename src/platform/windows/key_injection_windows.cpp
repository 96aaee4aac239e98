// Synthetic keys through SendInput. Virtual keys alone (no scan codes): Ctrl+V is read by its virtual
// keys in every keyboard layout, Russian included, so nothing depends on which layout is active.
#include <windows.h>

#include <initializer_list>
#include <vector>

#include "platform/key_injection.h"

namespace vocadra::platform {
namespace {

// Not assigned to any key, so applications ignore it; its only effect is that the Alt release no longer
// follows the Alt press directly, which is what makes a window open its menu bar.
constexpr WORD kMenuMaskKey = 0xFF;

struct Stroke {
  WORD vk;
  bool up;
};

// One SendInput call, so no other input can land between the strokes. Whether they arrive is not checked.
void send(std::initializer_list<Stroke> strokes) {
  std::vector<INPUT> inputs;
  inputs.reserve(strokes.size());
  for (const Stroke& s : strokes) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = s.vk;
    input.ki.dwFlags = s.up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

class WindowsKeyInjector final : public KeyInjector {
 public:
  void pasteChord() override { send({{VK_CONTROL, false}, {'V', false}, {'V', true}, {VK_CONTROL, true}}); }
  void menuMaskKey() override { send({{kMenuMaskKey, false}, {kMenuMaskKey, true}}); }
};

}  // namespace

std::unique_ptr<KeyInjector> makeKeyInjector() {
  return std::make_unique<WindowsKeyInjector>();
}

}  // namespace vocadra::platform
