#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/dispatcher.h"
#include "core/event_sink.h"
#include "net/http_client.h"

namespace vocadra::net {

// dictate: sends the last dictation to the service and relays its streamed answer to the pages as
// "dictate:status", "dictate:chunk", "dictate:done" and "dictate:error" events, in the order they arrive.
// Every call runs on a task of its own with its own HTTP client and receive buffer, so calls may overlap
// (a retry after a token refresh); the recording is copied, never taken, so a retry sends it again.
class DictationUpload {
 public:
  // LastDictationWav as it is now, or nothing when there is no recording.
  using WavCopy = std::function<std::optional<std::vector<std::uint8_t>>()>;

  DictationUpload(core::EventSink& events, core::DiagnosticLog& log, WavCopy copyLastDictationWav,
                  HttpClientFactory makeClient);

  void addCommands(core::Dispatcher& dispatcher);

 private:
  struct Call {
    std::string apiBase;
    std::string accessToken;
    std::string hwHash;
  };

  core::CommandResult run(const Call& call);
  void fail(const std::string& code, const std::string& message);

  core::EventSink& events_;
  core::DiagnosticLog& log_;
  WavCopy copyWav_;
  HttpClientFactory makeClient_;
};

}  // namespace vocadra::net
