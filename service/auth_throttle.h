#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vocadra::service {

// Caps failed sign-in attempts (a wrong password, a wrong or used-up one-time code), counted per client
// address and per account (the e-mail tried) over a sliding window. Once either count reaches its cap,
// every attempt for that address or account is refused — the right password or code too — until the
// oldest failure leaves the window. Only failures count: a sign-in that succeeds adds nothing (and
// clears its account's count, as the owner has just proved it), and asking for a new code clears
// nothing. Kept in memory; a restart forgets it.
class AuthThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::int64_t perAddress = 30;  // 0 = no cap
    std::int64_t perAccount = 10;  // 0 = no cap
    std::chrono::seconds window{15 * 60};
  };

  void setLimits(Limits limits);

  // Whole seconds until `address` and `account` may try again; nothing when they may try now.
  std::optional<std::int64_t> retryAfter(const std::string& address, const std::string& account);
  void failed(const std::string& address, const std::string& account);
  void succeeded(const std::string& account);

 private:
  using Times = std::deque<Clock::time_point>;
  void forgetOld(Clock::time_point now);
  std::optional<std::int64_t> wait(std::map<std::string, Times>& table, const std::string& key,
                                   std::int64_t cap, Clock::time_point now);

  std::mutex mutex_;
  Limits limits_;
  std::map<std::string, Times> byAddress_;
  std::map<std::string, Times> byAccount_;
  std::size_t sinceCleanup_ = 0;
};

}  // namespace vocadra::service
