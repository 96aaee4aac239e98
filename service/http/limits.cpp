#include "http/limits.h"

#include <algorithm>

namespace vocadra::service {

std::optional<std::int64_t> SlidingWindow::wait(const std::string& key, std::int64_t cap,
                                                std::chrono::seconds window, Clock::time_point now) {
  if (cap <= 0) return std::nullopt;
  const auto it = times_.find(key);
  if (it == times_.end()) return std::nullopt;
  Times& times = it->second;
  while (!times.empty() && times.front() + window <= now) times.pop_front();
  if (static_cast<std::int64_t>(times.size()) < cap) return std::nullopt;
  // The act after the cap is allowed once as many acts have left the window as are over it.
  const auto& freeing = times[times.size() - static_cast<std::size_t>(cap)];
  return std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(freeing + window - now).count());
}

void SlidingWindow::add(const std::string& key, std::int64_t cap, std::chrono::seconds window,
                        Clock::time_point now) {
  if (cap <= 0) return;
  // The table holds only acts inside the window; sweeping it now and then keeps it that small.
  if (++sinceCleanup_ >= 1024) {
    sinceCleanup_ = 0;
    for (auto it = times_.begin(); it != times_.end();) {
      Times& times = it->second;
      while (!times.empty() && times.front() + window <= now) times.pop_front();
      it = times.empty() ? times_.erase(it) : std::next(it);
    }
  }
  Times& times = times_[key];
  times.push_back(now);
  while (static_cast<std::int64_t>(times.size()) > cap) times.pop_front();
}

std::optional<std::int64_t> RateLimit::admit(const std::string& key, std::int64_t cap,
                                             std::chrono::seconds window) {
  std::lock_guard lock(mutex_);
  const auto now = SlidingWindow::Clock::now();
  if (const auto wait = window_.wait(key, cap, window, now)) return wait;
  window_.add(key, cap, window, now);
  return std::nullopt;
}

bool HashSlots::acquire(std::int64_t slots, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait_for(lock, patience, [&] { return busy_ < std::max<std::int64_t>(1, slots); }))
    return false;
  ++busy_;
  return true;
}

void HashSlots::release() {
  {
    std::lock_guard lock(mutex_);
    --busy_;
  }
  freed_.notify_one();
}

}  // namespace vocadra::service
