#pragma once

// A key injector that writes every chord and typed text into a list of steps, and can be told that
// typing fails or that the layout has no V.

#include <string>
#include <thread>

#include "platform/key_injection.h"
#include "support/recording.h"

namespace vocadra::fake {

class FakeKeys final : public platform::KeyInjector {
 public:
  explicit FakeKeys(testing::Steps& steps) : steps_(steps) {}

  void pasteChord(platform::PasteKeys keys) override {
    steps_.add(keys == platform::PasteKeys::CtrlV        ? "Ctrl+V"
               : keys == platform::PasteKeys::CtrlShiftV ? "Ctrl+Shift+V"
                                                         : "Shift+Insert");
    thread = std::this_thread::get_id();
  }
  bool layoutHasV() override { return hasV; }
  bool typeText(const std::string& text) override {
    steps_.add("type " + text);
    return typeWorks;
  }
  void menuMaskKey() override { steps_.add("mask key"); }

  std::thread::id thread;  // the one that sent the last chord
  bool typeWorks = true;
  bool hasV = true;

 private:
  testing::Steps& steps_;
};

}  // namespace vocadra::fake
