#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostic_log.h"
#include "dispatcher.h"
#include "event_sink.h"
#include "http_client.h"

namespace vocadra::core {

// dictate: sends the last dictation to the service and relays its streamed answer to the pages as
// "dictate:status", "dictate:chunk", "dictate:done" and "dictate:error" events, in the order they arrive.
// Every call runs on a task of its own with its own HTTP client and receive buffer, so calls may overlap
// (a retry after a token refresh); the recording is copied, never taken, so a retry sends it again.
class DictationUpload {
 public:
  // LastDictationWav as it is now, or nothing when there is no recording.
  using WavCopy = std::function<std::optional<std::vector<std::uint8_t>>()>;

  DictationUpload(EventSink& events, DiagnosticLog& log, WavCopy copyLastDictationWav,
                  HttpClientFactory makeClient);

  void addCommands(Dispatcher& dispatcher);

 private:
  struct Call {
    std::string apiBase;
    std::string accessToken;
    std::string hwHash;
  };

  CommandResult run(const Call& call);
  void fail(const std::string& code, const std::string& message);

  EventSink& events_;
  DiagnosticLog& log_;
  WavCopy copyWav_;
  HttpClientFactory makeClient_;
};

}  // namespace vocadra::core
