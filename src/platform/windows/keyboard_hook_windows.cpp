// The keyboard hook on Windows: a low-level keyboard hook (WH_KEYBOARD_LL) owned by the thread that calls
// run(). The system calls the hook procedure on that thread, through its message loop, for every key event
// of the desktop session before any application sees it; returning 1 keeps the event from everyone after
// us, which is how a matching chord is hidden. Grabs are therefore not needed here.
//
// Threads: run() and the hook procedure on the hook thread; requestReinstall(), stop() and
// setChordGrabs() from any thread. The hook thread is reached only through thread messages, so nothing
// the hook procedure touches is shared. Locks: threadMutex_ orders stop() against the start of run().
//
// Injected events are fed to the client like physical ones (the paste's Ctrl+V can match a chord). The
// one exception is an event that reaches the hook while the hook procedure is still running on this
// thread: SendInput called from inside the procedure (the Alt menu mask) can be handed straight back to
// it, and the client is still busy with the key that caused it, so such an event is passed on unseen.
#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/windows/win_handles.h"

namespace vocadra::platform {
namespace {

// Posted to the hook thread to have it remove its hook and add it again.
constexpr UINT kReinstallMessage = WM_APP + 1;

class WindowsKeyboardHook;

// The hook procedure has no context argument; it always runs on the thread that installed the hook.
thread_local WindowsKeyboardHook* servingHook = nullptr;
thread_local int hookDepth = 0;

bool isDown(int vk) {
  return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

class WindowsKeyboardHook final : public KeyboardHook {
 public:
  void run(KeyboardHookClient& client) override;

  bool requestReinstall() override {
    std::lock_guard lock(threadMutex_);
    return threadId_ != 0 && PostThreadMessageW(threadId_, kReinstallMessage, 0, 0);
  }

  // The hook procedure decides about every event itself; there is nothing to grab.
  void setChordGrabs(std::vector<ChordGrab>) override {}

  // A stop that arrives before run() has set up its thread (the service going away right after it
  // started the hook) is kept, and ends that run() as soon as it starts.
  void stop() override {
    std::lock_guard lock(threadMutex_);
    stopWanted_ = true;
    if (threadId_ != 0) PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  }

  ModifierState modifiers() override {
    return {isDown(VK_CONTROL), isDown(VK_SHIFT), isDown(VK_MENU), isDown(VK_LWIN), isDown(VK_RWIN)};
  }

  LRESULT onHook(int code, WPARAM message, LPARAM data);

 private:
  // Installs the hook on this thread; an error text on failure.
  std::string install();

  KeyboardHookClient* client_ = nullptr;
  windows::UniqueHook hook_;
  std::mutex threadMutex_;
  DWORD threadId_ = 0;  // the serving thread, 0 when none; guarded by threadMutex_
  bool stopWanted_ = false;
};

LRESULT CALLBACK hookProcedure(int code, WPARAM message, LPARAM data) {
  if (!servingHook) return CallNextHookEx(nullptr, code, message, data);
  return servingHook->onHook(code, message, data);
}

std::string WindowsKeyboardHook::install() {
  hook_.reset(SetWindowsHookExW(WH_KEYBOARD_LL, hookProcedure, nullptr, 0));
  if (!hook_) return windows::systemErrorText(GetLastError());
  return {};
}

LRESULT WindowsKeyboardHook::onHook(int code, WPARAM message, LPARAM data) {
  if (code != HC_ACTION || hookDepth > 0) return CallNextHookEx(nullptr, code, message, data);
  const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
  bool down;
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
    down = true;
  } else if (message == WM_KEYUP || message == WM_SYSKEYUP) {
    down = false;
  } else {
    return CallNextHookEx(nullptr, code, message, data);
  }
  const auto vk = static_cast<std::uint16_t>(event->vkCode & 0xFFFF);
  ++hookDepth;
  const bool swallow = client_->onKey(vk, down, std::chrono::steady_clock::now());
  --hookDepth;
  return swallow ? 1 : CallNextHookEx(nullptr, code, message, data);
}

void WindowsKeyboardHook::run(KeyboardHookClient& client) {
  client_ = &client;
  // A thread has a message queue only once it asks for one; it must exist before anyone can post to it.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  {
    std::lock_guard lock(threadMutex_);
    threadId_ = GetCurrentThreadId();
    if (stopWanted_) {
      stopWanted_ = false;
      threadId_ = 0;
      return;
    }
  }
  servingHook = this;

  if (std::string error = install(); !error.empty()) {
    client.log("[hotkey] SetWindowsHookExW failed: " + error);
  } else {
    client.log("[hotkey] keyboard hook installed");
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.hwnd == nullptr && msg.message == kReinstallMessage) {
        hook_.reset();
        if (std::string failure = install(); !failure.empty()) {
          client.log("[hotkey] SetWindowsHookExW failed: " + failure);
          break;
        }
        client.log("[hotkey] keyboard hook reinstalled");
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    hook_.reset();
    client.log("[hotkey] hook thread exited");
  }

  servingHook = nullptr;
  std::lock_guard lock(threadMutex_);
  threadId_ = 0;
  stopWanted_ = false;
}

}  // namespace

std::unique_ptr<KeyboardHook> makeKeyboardHook() {
  return std::make_unique<WindowsKeyboardHook>();
}

}  // namespace vocadra::platform
