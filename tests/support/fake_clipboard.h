#pragma once

// A clipboard that answers as told and writes every call into a list of steps: what was offered and how,
// which selection was saved and put back with which formats, and how long a reader was waited for.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/clipboard.h"
#include "support/recording.h"

namespace vocadra::fake {

class FakeClipboard final : public platform::Clipboard {
 public:
  // `saveCap`: the cap snapshots are expected to be taken with; another one shows in the step.
  FakeClipboard(testing::Steps& steps, std::size_t saveCap) : steps_(steps), saveCap_(saveCap) {}

  std::optional<std::string> readText() override {
    steps_.add("read");
    return std::nullopt;
  }
  std::optional<std::string> offerText(const std::string& text, const platform::TextOffer& how) override {
    steps_.add(std::string("offer") + (how.hideFromHistory ? " hidden" : "") +
               (how.alsoPrimary ? " +primary" : "") + " " + text);
    return writeError;
  }
  std::optional<platform::ClipboardSnapshot> snapshot(platform::Selection s, std::size_t cap) override {
    steps_.add("save " + name(s) + (cap == saveCap_ ? "" : " with another cap"));
    return s == platform::Selection::Primary ? primary : clipboard;
  }
  std::optional<std::string> restore(platform::Selection s,
                                     const platform::ClipboardSnapshot& saved) override {
    std::string formats;
    for (const auto& item : saved.items) formats += " " + item.format + "=" + item.data;
    steps_.add("restore " + name(s) + (formats.empty() ? " to nobody" : formats));
    return std::nullopt;
  }
  bool waitUntilRead(std::chrono::milliseconds limit) override {
    steps_.add("wait for a reader " + std::to_string(limit.count()) + " ms");
    return taken;
  }

  std::optional<platform::ClipboardSnapshot> clipboard;  // what each selection holds when saved
  std::optional<platform::ClipboardSnapshot> primary;
  std::optional<std::string> writeError;  // what offering a text fails with
  bool taken = true;                      // whether a reader comes for the offered text

 private:
  static std::string name(platform::Selection s) {
    return s == platform::Selection::Primary ? "primary" : "clipboard";
  }

  testing::Steps& steps_;
  std::size_t saveCap_;
};

}  // namespace vocadra::fake
