#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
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
// dictate call fails with "cancelled". It keeps nothing: a page that cancels keeps the recording itself.
//
// With `keptId` (and `account`) dictate sends that kept dictation instead of the last recording; an id the
// account does not have fails with "not_found" before any request. An ordinary dictate may name its
// `account` (and the `settings` in force): should the program quit while it is being sent, the recording
// is kept for that account (see keepUnsentAtQuit).
class DictationUpload {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // LastDictationWav as it is now, or nothing when there is no recording.
  using WavCopy = std::function<std::optional<Bytes>()>;
  // The kept dictations (audio/kept_dictations.h), reached through functions so requests need no audio code.
  struct Kept {
    // The recording of the account's kept dictation `id`; nothing when the account has none by that id.
    std::function<std::optional<Bytes>(const std::string& account, const std::string& id)> recording;
    // Keeps a recording for the account; the text of why not on failure.
    std::function<std::optional<std::string>(const std::string& account, const std::string& message,
                                             const Json& settings, std::span<const std::uint8_t> wav)>
        keep;
  };

  DictationUpload(core::EventSink& events, core::DiagnosticLog& log, WavCopy copyLastDictationWav,
                  HttpClientFactory makeClient, std::chrono::milliseconds idleTimeout = kDictationIdleTimeout,
                  Kept kept = {});

  void addCommands(core::Dispatcher& dispatcher);

  // For the way out of the program, which waits for no request: ends every dictation being sent, as
  // dictate_cancel does, and keeps the recording of each one that named an account, on the calling thread
  // (the bytes are already in memory). A kept dictation being sent again stays kept as it was. How many
  // were kept.
  std::size_t keepUnsentAtQuit();

  static constexpr const char* kQuitMessage = "Приложение закрыто во время отправки";

 private:
  struct Call {
    std::string apiBase;
    std::string accessToken;
    std::string hwHash;
    std::string account;  // empty: kept for nobody at quit
    std::optional<std::string> keptId;
    Json settings;
  };

  // One dictate call in flight.
  struct Running {
    std::atomic<bool> cancelled{false};
    std::string account;
    Json settings;
    std::shared_ptr<const Bytes> wav;  // null for a kept dictation sent again
  };
  using RunningCall = std::shared_ptr<Running>;

  core::CommandResult run(const Call& call);
  void fail(const std::string& code, const std::string& message);
  void enlist(const RunningCall& call);
  void dismiss(const RunningCall& call);
  std::size_t cancelRunning();

  core::EventSink& events_;
  core::DiagnosticLog& log_;
  WavCopy copyWav_;
  HttpClientFactory makeClient_;
  std::chrono::milliseconds idleTimeout_;
  Kept kept_;

  std::mutex runningMutex_;
  std::set<RunningCall> running_;
};

}  // namespace vocadra::net
