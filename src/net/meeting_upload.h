#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/dispatcher.h"
#include "core/event_sink.h"
#include "net/http_client.h"

namespace vocadra::net {

inline constexpr std::uint64_t kMinUploadChunk = 262'144;     // 256 KiB
inline constexpr std::uint64_t kMaxUploadChunk = 10'485'760;  // 10 MiB

// The chunk size actually used for the size the service announced.
std::uint64_t effectiveChunkSize(std::uint64_t maxChunkSize);

// How a request that could not be completed is described to the page and the log: the client's message,
// each cause, then where it went wrong. The page only looks for words in it.
std::string describeUploadFailure(const HttpError& error);

// meeting_upload and meeting_cancel_upload: the last meeting's WAV goes to the service in numbered chunks,
// one request after another, each tried up to three times. The WAV is taken out of LastMeetingWav for the
// upload and put back after any failure, so a failed or cancelled upload can be retried or saved.
//
// Progress goes out after each accepted chunk, and while a slow chunk is on its way at most once a second,
// from the bytes sent so far.
//
// Threads: meeting_upload runs on a task of its own and holds no lock while sending; meeting_cancel_upload
// runs on the UI thread and only sets the flag, which the upload reads before each attempt and while a
// chunk is in flight, whose transfer it then drops at once.
class MeetingUpload {
 public:
  using WavBytes = std::vector<std::uint8_t>;
  struct Wav {
    std::function<std::optional<WavBytes>()> take;  // leaves LastMeetingWav empty
    std::function<void(WavBytes)> putBack;          // replaces whatever it holds
  };
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  MeetingUpload(core::EventSink& events, core::DiagnosticLog& log, Wav wav, HttpClientFactory makeClient,
                Sleeper sleep);

  void addCommands(core::Dispatcher& dispatcher);

 private:
  struct Call {
    std::string apiBase;
    std::string accessToken;
    std::string meetingId;
    std::uint64_t maxChunkSize = 0;
  };

  class Progress;
  struct Chunk {
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    std::string_view bytes;  // inside the WAV being uploaded
  };
  // What one request for a chunk came to: taken; failed in a way a retry may mend; refused, which a retry
  // will not change; or the end of the whole upload (cancelled, signed out, expired).
  struct Attempt {
    enum Verdict { accepted, failed, refused, stop } verdict;
    std::string text;
  };

  core::CommandResult run(const Call& call);
  std::optional<std::string> sendChunk(HttpClient& client, const Call& call, const Chunk& chunk,
                                       Progress& progress);
  Attempt tryChunk(HttpClient& client, const HttpRequest& request, const Chunk& chunk, Progress& progress);

  core::EventSink& events_;
  core::DiagnosticLog& log_;
  Wav wav_;
  HttpClientFactory makeClient_;
  Sleeper sleep_;
  std::atomic<bool> cancel_{false};
};

}  // namespace vocadra::net
