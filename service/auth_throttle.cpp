#include "auth_throttle.h"

#include <algorithm>

namespace vocadra::service {

void AuthThrottle::setLimits(Limits limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

void AuthThrottle::forgetOld(Clock::time_point now) {
  for (auto* table : {&byAddress_, &byAccount_}) {
    for (auto it = table->begin(); it != table->end();) {
      Times& times = it->second;
      while (!times.empty() && times.front() + limits_.window <= now) times.pop_front();
      it = times.empty() ? table->erase(it) : std::next(it);
    }
  }
}

std::optional<std::int64_t> AuthThrottle::wait(std::map<std::string, Times>& table, const std::string& key,
                                               std::int64_t cap, Clock::time_point now) {
  if (cap <= 0) return std::nullopt;
  const auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  Times& times = it->second;
  while (!times.empty() && times.front() + limits_.window <= now) times.pop_front();
  if (static_cast<std::int64_t>(times.size()) < cap) return std::nullopt;
  // The attempt after the cap is allowed once as many failures have left the window as are over it.
  const auto& freeing = times[times.size() - static_cast<std::size_t>(cap)];
  return std::max<std::int64_t>(
      1, std::chrono::ceil<std::chrono::seconds>(freeing + limits_.window - now).count());
}

std::optional<std::int64_t> AuthThrottle::retryAfter(const std::string& address, const std::string& account) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  const auto a = wait(byAddress_, address, limits_.perAddress, now);
  const auto b = wait(byAccount_, account, limits_.perAccount, now);
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

void AuthThrottle::failed(const std::string& address, const std::string& account) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  // The tables hold only failures inside the window; clearing them now and then keeps them that small.
  if (++sinceCleanup_ >= 1024) {
    sinceCleanup_ = 0;
    forgetOld(now);
  }
  const auto record = [&](std::map<std::string, Times>& table, const std::string& key, std::int64_t cap) {
    if (cap <= 0) return;
    Times& times = table[key];
    times.push_back(now);
    while (static_cast<std::int64_t>(times.size()) > cap) times.pop_front();
  };
  record(byAddress_, address, limits_.perAddress);
  record(byAccount_, account, limits_.perAccount);
}

void AuthThrottle::succeeded(const std::string& account) {
  std::lock_guard lock(mutex_);
  byAccount_.erase(account);
}

}  // namespace vocadra::service
