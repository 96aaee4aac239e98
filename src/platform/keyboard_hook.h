#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vocadra::platform {

// Which modifiers are down right now, as GetAsyncKeyState would say.
struct ModifierState {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool leftWin = false;
  bool rightWin = false;
};

// A chord whose main key is kept from applications when exactly these modifiers are down.
struct ChordGrab {
  std::uint16_t vk = 0;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool win = false;

  bool operator==(const ChordGrab&) const = default;
};

class KeyboardHookClient {
 public:
  virtual ~KeyboardHookClient() = default;
  // Every key press and release of the desktop session, on the hook thread, with the Windows virtual-key
  // code of the key and when it happened (steady clock). Returns true when the event should not reach
  // applications (honoured where the hook can hide events; X11 hides chord keys through the grabs
  // instead). Must return quickly.
  virtual bool onKey(std::uint16_t vk, bool down, std::chrono::steady_clock::time_point when) = 0;
  // A complete diagnostic log line about the hook's life (installed, reinstalled, failed, exited).
  virtual void log(const std::string& line) = 0;
};

// The system-wide keyboard hook. run() owns the calling thread; the other calls may come from any thread.
class KeyboardHook {
 public:
  virtual ~KeyboardHook() = default;
  // Installs the hook and serves it until stop() or a failed (re)installation, which it logs first.
  virtual void run(KeyboardHookClient& client) = 0;
  // Asks a running hook to remove and add itself again. False when the request could not be posted.
  virtual bool requestReinstall() = 0;
  // The chords to keep from applications on a match (replaces the previous set).
  virtual void setChordGrabs(std::vector<ChordGrab> grabs) = 0;
  // Ends run(); harmless when it is not running.
  virtual void stop() = 0;
  // Called on the hook thread from onKey().
  virtual ModifierState modifiers() = 0;
};

std::unique_ptr<KeyboardHook> makeKeyboardHook();

}  // namespace vocadra::platform
