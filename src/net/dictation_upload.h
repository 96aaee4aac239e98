#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/dispatcher.h"
#include "core/event_sink.h"
#include "net/http_client.h"

namespace vocadra::net {

// How long the dictation stream may stay silent (not a byte either way) before it counts as lost: a service
// that stopped answering without closing the connection would otherwise leave the dictation waiting forever.
// The service sends its first event as soon as it starts working, so a live one is never this quiet.
inline constexpr std::chrono::milliseconds kDictationIdleTimeout = std::chrono::seconds(30);

// dictate: sends the last dictation to the service and relays its streamed answer to the pages as
// "dictate:status", "dictate:chunk", "dictate:done" and "dictate:error" events, in the order they arrive.
// Every call runs on a task of its own with its own HTTP client and receive buffer, so calls may overlap
// (a retry after a token refresh); the recording is copied, never taken, so a retry sends it again.
// dictate_cancel ends every dictation running now: its connection is dropped, no event follows, and its
// dictate call fails with "cancelled".
class DictationUpload {
 public:
  // LastDictationWav as it is now, or nothing when there is no recording.
  using WavCopy = std::function<std::optional<std::vector<std::uint8_t>>()>;

  DictationUpload(core::EventSink& events, core::DiagnosticLog& log, WavCopy copyLastDictationWav,
                  HttpClientFactory makeClient,
                  std::chrono::milliseconds idleTimeout = kDictationIdleTimeout);

  void addCommands(core::Dispatcher& dispatcher);

 private:
  struct Call {
    std::string apiBase;
    std::string accessToken;
    std::string hwHash;
  };

  using CancelFlag = std::shared_ptr<std::atomic<bool>>;

  core::CommandResult run(const Call& call);
  void fail(const std::string& code, const std::string& message);
  CancelFlag enlist();
  void dismiss(const CancelFlag& flag);
  std::size_t cancelRunning();

  core::EventSink& events_;
  core::DiagnosticLog& log_;
  WavCopy copyWav_;
  HttpClientFactory makeClient_;
  std::chrono::milliseconds idleTimeout_;

  std::mutex runningMutex_;
  std::set<CancelFlag> running_;  // one flag per dictate call in flight
};

}  // namespace vocadra::net
