#pragma once

// A keyboard hook for tests and benchmarks: it serves on the thread that runs it until stopped (or fails
// at once when told to), records the chord grabs and reinstall requests it gets, and lets the test deliver
// keys as the hook thread would.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/keyboard_hook.h"

namespace vocadra::fake {

class FakeHook final : public platform::KeyboardHook {
 public:
  void run(platform::KeyboardHookClient& client) override {
    std::unique_lock lock(m);
    ++runs;
    if (failInstall) {
      lock.unlock();
      client.log("[hotkey] X11 keyboard hook failed: test");
      return;
    }
    this->client = &client;
    changed.notify_all();
    changed.wait(lock, [&] { return stopped; });
    this->client = nullptr;
  }
  bool requestReinstall() override {
    std::lock_guard lock(m);
    ++reinstalls;
    return true;
  }
  void setChordGrabs(std::vector<platform::ChordGrab> g) override {
    std::lock_guard lock(m);
    grabs = std::move(g);
  }
  void stop() override {
    std::lock_guard lock(m);
    stopped = true;
    changed.notify_all();
  }
  platform::ModifierState modifiers() override { return mods; }

  // The client once the hook serves (nothing after five seconds without), for callers that then call
  // it directly.
  platform::KeyboardHookClient* waitForClient() {
    std::unique_lock lock(m);
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return client != nullptr; });
    return client;
  }
  // Delivers a key as the hook thread would, once the hook is serving.
  bool key(std::uint16_t vk, bool down) {
    std::unique_lock lock(m);
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return client != nullptr; });
    return client ? client->onKey(vk, down, when) : false;
  }

  std::mutex m;
  std::condition_variable changed;
  platform::KeyboardHookClient* client = nullptr;
  bool stopped = false;
  bool failInstall = false;
  int runs = 0;
  int reinstalls = 0;
  std::vector<platform::ChordGrab> grabs;
  platform::ModifierState mods;
  std::chrono::steady_clock::time_point when{std::chrono::seconds(100)};
};

}  // namespace vocadra::fake
