#include "auth/auth_throttle.h"

#include <algorithm>

namespace vocadra::service {

void AuthThrottle::setLimits(Limits limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

std::optional<std::int64_t> AuthThrottle::retryAfter(const std::string& address, const std::string& account,
                                                     Secret secret) {
  std::lock_guard lock(mutex_);
  const auto now = SlidingWindow::Clock::now();
  const auto a = byAddress_.wait(address, limits_.perAddress, limits_.window, now);
  const auto b = byAccount(secret).wait(account, limits_.perAccount, limits_.window, now);
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

void AuthThrottle::failed(const std::string& address, const std::string& account, Secret secret) {
  std::lock_guard lock(mutex_);
  const auto now = SlidingWindow::Clock::now();
  byAddress_.add(address, limits_.perAddress, limits_.window, now);
  byAccount(secret).add(account, limits_.perAccount, limits_.window, now);
}

void AuthThrottle::succeeded(const std::string& account, Secret secret) {
  std::lock_guard lock(mutex_);
  byAccount(secret).erase(account);
}

}  // namespace vocadra::service
