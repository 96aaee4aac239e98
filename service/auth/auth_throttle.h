#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "http/limits.h"

namespace vocadra::service {

// Caps failed sign-in attempts, counted per client address and per account (the e-mail tried) over a
// sliding window. Once either count reaches its cap, every attempt for that address or account is
// refused — the right secret too — until the oldest failure leaves the window. Only failures count.
//
// An account's wrong passwords and its wrong one-time codes are counted apart, each against the
// per-account cap. A right password clears only the password count: whoever registered an address knows
// its password, and signing in must not buy them a fresh round of guesses at the code sent to that
// address. A right code clears the code count (only the mailbox has it). Asking for a new code clears
// nothing. The address count is shared by both and cleared by nothing. Kept in memory; a restart
// forgets it.
class AuthThrottle {
 public:
  enum class Secret { password, code };

  struct Limits {
    std::int64_t perAddress = 30;  // 0 = no cap
    std::int64_t perAccount = 10;  // 0 = no cap
    std::chrono::seconds window{15 * 60};
  };

  void setLimits(Limits limits);

  // Whole seconds until `address` may try `secret` for `account` again; nothing when it may try now.
  std::optional<std::int64_t> retryAfter(const std::string& address, const std::string& account,
                                         Secret secret);
  void failed(const std::string& address, const std::string& account, Secret secret);
  void succeeded(const std::string& account, Secret secret);

 private:
  SlidingWindow& byAccount(Secret secret) { return secret == Secret::password ? passwords_ : codes_; }

  std::mutex mutex_;
  Limits limits_;
  SlidingWindow byAddress_;
  SlidingWindow passwords_;  // by account
  SlidingWindow codes_;      // by account
};

}  // namespace vocadra::service
