#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vocadra::service {

// When each key did something within a sliding window, keeping no more times per key than the cap it is
// asked about: enough to say when the key may do it again. Not locked: its owner holds a lock.
class SlidingWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // Whole seconds until `key` may act again when `cap` acts are allowed per `window`; nothing when it may
  // now (always when cap <= 0, which means no cap).
  std::optional<std::int64_t> wait(const std::string& key, std::int64_t cap, std::chrono::seconds window,
                                   Clock::time_point now);
  void add(const std::string& key, std::int64_t cap, std::chrono::seconds window, Clock::time_point now);
  void erase(const std::string& key) { times_.erase(key); }

 private:
  using Times = std::deque<Clock::time_point>;
  std::map<std::string, Times> times_;
  std::size_t sinceCleanup_ = 0;
};

// A rate limit: at most `cap` acts per key (a client address, a user) in any `window`.
class RateLimit {
 public:
  // Counts the act when it is allowed; otherwise the whole seconds until it would be, counting nothing.
  std::optional<std::int64_t> admit(const std::string& key, std::int64_t cap, std::chrono::seconds window);

 private:
  std::mutex mutex_;
  SlidingWindow window_;
};

// Bounds how many argon2id computations (64 MiB each) run at once, so the memory they take stays bounded
// whatever the number of requests. Those over the bound wait their turn.
class HashSlots {
 public:
  // Runs `hash` once fewer than `slots` others are running; nothing when no slot came free in `patience`.
  template <class F>
  auto run(std::int64_t slots, std::chrono::milliseconds patience, F&& hash)
      -> std::optional<decltype(hash())> {
    if (!acquire(slots, patience)) return std::nullopt;
    struct Release {
      HashSlots* self;
      ~Release() { self->release(); }
    } release{this};
    return hash();
  }

 private:
  bool acquire(std::int64_t slots, std::chrono::milliseconds patience);
  void release();

  std::mutex mutex_;
  std::condition_variable freed_;
  std::int64_t busy_ = 0;
};

}  // namespace vocadra::service
