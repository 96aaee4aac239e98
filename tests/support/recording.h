#pragma once

// What the tests share: a sink that keeps every event (and one that drops them, for benchmarks), a list
// of the steps fakes were asked to take, a diagnostic log in a folder of its own, and a way to call a
// command and wait for its (possibly asynchronous) completion.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/dispatcher.h"
#include "core/event_sink.h"
#include "support/temp_folder.h"

namespace vocadra::testing {

// Keeps every event raised, from any thread, in order.
class RecordingSink final : public core::EventSink {
 public:
  using Events = std::vector<std::pair<std::string, Json>>;

  void emit(const std::string& name, const Json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(name, payload);
    }
    arrived_.notify_all();
  }
  Events events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Every event so far once at least `count` have come, or whatever came within five seconds.
  Events waitFor(std::size_t count) const {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return events_.size() >= count; });
    return events_;
  }
  // The events' names, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events()) out.push_back(name);
    return out;
  }
  std::vector<Json> payloadsOf(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& [n, payload] : events())
      if (n == name) out.push_back(payload);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  Events events_;
};

// Raises nothing anywhere: for measuring the code that raises events, not the sink.
class NullSink final : public core::EventSink {
 public:
  void emit(const std::string&, const Json&) override {}
};

// What fakes were asked to do, from any thread, as one list in the order it happened (so that the steps
// of two fakes can be checked against each other).
class Steps {
 public:
  void add(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

// A DiagnosticLog writing into a fresh folder of its own.
class TestLog {
 public:
  explicit TestLog(std::string_view prefix) : folder_(prefix) {
    log_.setEchoToStandardError(false);
    log_.startUp(folder_.path());
  }

  core::DiagnosticLog& log() { return log_; }

  // The messages written, without their time stamps and without the start banner.
  std::vector<std::string> lines() const {
    std::ifstream in(folder_ / core::kLogFileName);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("] ");
      if (at != std::string::npos && line.find("=== ") == std::string::npos)
        out.push_back(line.substr(at + 2));
    }
    return out;
  }

  std::vector<std::string> linesStartingWith(std::string_view prefix) const {
    std::vector<std::string> out;
    for (std::string& line : lines())
      if (line.starts_with(prefix)) out.push_back(std::move(line));
    return out;
  }

 private:
  TempFolder folder_;
  core::DiagnosticLog log_;
};

// Calls a command and waits for its completion. The bound only keeps a broken build from hanging the suite.
inline core::CommandResult callAndWait(const core::Dispatcher& dispatcher, std::string_view name,
                                       const Json& args) {
  auto done = std::make_shared<std::promise<core::CommandResult>>();
  auto result = done->get_future();
  dispatcher.call(name, args, [done](core::CommandResult r) { done->set_value(std::move(r)); });
  if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not complete";
    return core::CommandResult::failure("did not complete");
  }
  return result.get();
}

}  // namespace vocadra::testing
