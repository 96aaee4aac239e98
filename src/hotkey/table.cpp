#include "hotkey/table.h"

namespace vocadra::hotkey {
namespace {

constexpr const char* kStartEvents[] = {"dictation:start", "note:start"};
constexpr const char* kStopEvents[] = {"dictation:stop", "note:stop"};

bool modifiersMatch(const HotkeyBinding& b, const platform::ModifierState& m) {
  const bool win = m.leftWin ? b.win : m.rightWin == b.win;
  return m.ctrl == b.ctrl && m.shift == b.shift && m.alt == b.alt && win;
}

}  // namespace

void HotkeyTable::set(int slot, const HotkeyBinding& binding, bool toggle) {
  HotkeySlot fresh;
  fresh.startEvent = kStartEvents[slot];
  fresh.stopEvent = kStopEvents[slot];
  fresh.binding = binding;
  fresh.toggle = toggle;
  std::lock_guard lock(mutex_);
  slots_[slot] = fresh;
}

void HotkeyTable::clear(int slot) {
  std::lock_guard lock(mutex_);
  slots_[slot].reset();
}

std::optional<HotkeySlot> HotkeyTable::slot(int index) const {
  std::lock_guard lock(mutex_);
  return slots_[index];
}

std::vector<platform::ChordGrab> HotkeyTable::chords() const {
  std::lock_guard lock(mutex_);
  std::vector<platform::ChordGrab> out;
  for (const auto& s : slots_)
    if (s && s->binding.kind == HotkeyBinding::Kind::Chord) {
      const auto& b = s->binding;
      platform::ChordGrab grab{b.vk, b.ctrl, b.shift, b.alt, b.win};
      if (std::find(out.begin(), out.end(), grab) == out.end()) out.push_back(grab);
    }
  return out;
}

bool HotkeyTable::onKey(std::uint16_t vk, bool down, HotkeyInstant now, HotkeyContext& context) {
  bool swallow = false;
  std::lock_guard lock(mutex_);
  for (auto& entry : slots_) {
    if (!entry || entry->binding.vk != vk) continue;
    HotkeySlot& s = *entry;
    if (s.binding.kind == HotkeyBinding::Kind::Modifier) {
      // Every Alt press, repeats included, so the Alt release never opens the focused window's menu.
      if (down && (vk == vk::kLMenu || vk == vk::kRMenu)) context.injectMenuMask();
      runStateMachine(s, down, false, now, swallow, context);
      continue;
    }
    if (!down || s.held) {
      runStateMachine(s, down, true, now, swallow, context);
    } else if (modifiersMatch(s.binding, context.modifiers())) {
      runStateMachine(s, down, true, now, swallow, context);
    } else {
      mismatch(now, context);
    }
  }
  return swallow;
}

void HotkeyTable::mismatch(HotkeyInstant now, HotkeyContext& context) {
  std::lock_guard lock(mismatchMutex_);
  if (lastMismatchLog_ && now - *lastMismatchLog_ < kMismatchLogInterval) return;
  lastMismatchLog_ = now;
  context.queueLog(kMismatchLine);
}

void HotkeyTable::runStateMachine(HotkeySlot& s, bool down, bool swallowValue, HotkeyInstant now,
                                  bool& swallow, HotkeyContext& context) {
  if (s.toggle) {
    if (down) {
      swallow = swallowValue;
      if (s.held) return;  // auto-repeat
      s.held = true;
      context.queueEvent(s.latched ? s.stopEvent : s.startEvent);
      s.latched = !s.latched;
    } else if (s.held) {
      s.held = false;
      swallow = swallowValue;
    }
    return;
  }

  if (down) {
    swallow = swallowValue;
    if (s.held) return;  // auto-repeat
    s.held = true;
    if (s.latched) {
      // The press that ends a locked recording; its release must not start anything.
      s.latched = false;
      s.ignoreRelease = true;
      context.queueEvent(s.stopEvent);
    } else {
      s.pressInstant = now;
      context.queueEvent(s.startEvent);
    }
    return;
  }

  if (!s.held) return;
  s.held = false;
  swallow = swallowValue;
  if (s.ignoreRelease) {
    s.ignoreRelease = false;
    return;
  }
  const bool shortPress = !s.pressInstant || now - *s.pressInstant <= kShortPress;
  if (!shortPress) {
    context.queueEvent(s.stopEvent);
    s.lastTapInstant.reset();
  } else if (!s.lastTapInstant || now - *s.lastTapInstant > kTapWindow) {
    context.queueEvent(s.stopEvent);
    s.lastTapInstant = now;
  } else {
    // Second short tap in a row: keep recording until the next press.
    s.latched = true;
    s.lastTapInstant.reset();
  }
}

}  // namespace vocadra::hotkey
