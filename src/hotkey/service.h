#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "core/diagnostic_log.h"
#include "core/dispatcher.h"
#include "core/event_sink.h"
#include "hotkey/table.h"
#include "platform/key_injection.h"
#include "platform/keyboard_hook.h"

namespace vocadra::hotkey {

// The global hotkey: registration commands, the hook thread that feeds key events to the table, and the
// one hotkey event thread that raises the events and writes the lines the hook hands over (the hook never
// waits for a window or the log file).
class HotkeyService final : private platform::KeyboardHookClient {
 public:
  struct Platform {
    std::function<std::unique_ptr<platform::KeyboardHook>()> makeHook;
    std::function<std::unique_ptr<platform::KeyInjector>()> makeInjector;
  };

  HotkeyService(core::EventSink& events, core::DiagnosticLog& log, Platform platform);
  ~HotkeyService() override;

  // start_hotkey, stop_hotkey, set_hotkey_paused.
  void addCommands(core::Dispatcher& dispatcher);

  const HotkeyTable& table() const { return table_; }
  bool hookRunning() const { return hookRunning_.load(); }

 private:
  struct Message {
    bool isEvent;
    std::string text;  // event name or log line
  };
  class Queue;
  class Context;

  core::CommandResult start(const core::Args& args);
  core::CommandResult stop(const core::Args& args);
  core::CommandResult setPaused(const core::Args& args);
  void updateGrabs();
  void send(Message message);
  void eventLoop(std::shared_ptr<Queue> queue);

  // platform::KeyboardHookClient, on the hook thread.
  bool onKey(std::uint16_t vk, bool down, HotkeyInstant when) override;
  void log(const std::string& line) override;

  core::EventSink& events_;
  core::DiagnosticLog& log_;
  Platform platform_;
  HotkeyTable table_;
  std::atomic<bool> paused_{false};

  std::mutex senderMutex_;
  std::shared_ptr<Queue> sender_;  // absent until the first registration
  std::thread eventThread_;

  std::unique_ptr<platform::KeyboardHook> hook_;
  std::unique_ptr<platform::KeyInjector> hookInjector_;  // used on the hook thread only
  std::atomic<bool> hookRunning_{false};
  std::mutex hookThreadMutex_;
  std::thread hookThread_;
};

}  // namespace vocadra::hotkey
