#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hotkey/binding.h"
#include "platform/keyboard_hook.h"

namespace vocadra::hotkey {

using HotkeyClock = std::chrono::steady_clock;
using HotkeyInstant = HotkeyClock::time_point;

inline constexpr auto kShortPress = std::chrono::milliseconds(220);  // inclusive
inline constexpr auto kTapWindow = std::chrono::milliseconds(320);   // inclusive
inline constexpr auto kMismatchLogInterval = std::chrono::seconds(2);
inline constexpr const char* kMismatchLine =
    "[hotkey] chord key pressed, but modifiers don't match the binding";

struct HotkeySlot {
  std::optional<HotkeyInstant> pressInstant;
  std::optional<HotkeyInstant> lastTapInstant;
  const char* startEvent = nullptr;
  const char* stopEvent = nullptr;
  HotkeyBinding binding;
  bool toggle = false;
  bool held = false;
  bool latched = false;
  bool ignoreRelease = false;
};

// What the table needs from around it while it handles one key event on the hook thread.
class HotkeyContext {
 public:
  virtual ~HotkeyContext() = default;
  virtual platform::ModifierState modifiers() = 0;  // asked only on a chord's first key-down
  virtual void injectMenuMask() = 0;                // before an Alt press a modifier binding acts on
  virtual void queueEvent(const char* name) = 0;
  virtual void queueLog(std::string line) = 0;
};

// The two hotkey slots and their press/release state machine. Driven by virtual-key code, direction and
// monotonic time only, so it behaves the same on every platform and the timing rules are testable.
class HotkeyTable {
 public:
  static constexpr int kSlots = 2;

  // A fresh slot: nothing held, nothing latched, no instants.
  void set(int slot, const HotkeyBinding& binding, bool toggle);
  void clear(int slot);

  // Runs one key event through slot 0, then slot 1. Returns whether the event should be kept from
  // applications; the later slot's decision wins when both act.
  bool onKey(std::uint16_t vk, bool down, HotkeyInstant now, HotkeyContext& context);

  // The chord bindings currently registered (for platforms that hide keys through grabs).
  std::vector<platform::ChordGrab> chords() const;

  std::optional<HotkeySlot> slot(int index) const;

 private:
  void runStateMachine(HotkeySlot& slot, bool down, bool swallowValue, HotkeyInstant now, bool& swallow,
                       HotkeyContext& context);
  void mismatch(HotkeyInstant now, HotkeyContext& context);

  mutable std::mutex mutex_;
  std::array<std::optional<HotkeySlot>, kSlots> slots_;
  std::mutex mismatchMutex_;  // taken inside mutex_, never the other way round
  std::optional<HotkeyInstant> lastMismatchLog_;
};

}  // namespace vocadra::hotkey
