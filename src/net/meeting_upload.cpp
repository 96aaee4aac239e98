#include "net/meeting_upload.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "net/event_stream.h"

namespace vocadra::net {
namespace {

using namespace std::chrono_literals;

constexpr int kAttempts = 3;
// While a chunk is in flight, progress from its bytes goes out no more often than this: enough for a bar
// that keeps moving on a slow uplink, and nothing extra for the chunks that take less.
constexpr auto kProgressInterval = 1s;

HttpClientOptions uploadClientOptions() {
  HttpClientOptions options;
  options.connectTimeout = 15s;
  options.requestTimeout = 180s;  // a 10 MiB chunk on a slow uplink, with room to spare
  options.tcpKeepAlive = 30s;
  // A connection left idle while the previous chunk was retried may be dead by the time the next one goes.
  options.reuseConnections = false;
  return options;
}

const char* flag(bool on) {
  return on ? "true" : "false";
}

bool isSuccess(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace

std::uint64_t effectiveChunkSize(std::uint64_t maxChunkSize) {
  return std::min(std::max(maxChunkSize, kMinUploadChunk), kMaxUploadChunk);
}

std::string describeUploadFailure(const HttpError& error) {
  std::string out = error.message;
  for (const std::string& cause : error.causes) out += " | caused by: " + cause;
  out += std::string(" [connect=") + flag(error.connect) + " timeout=" + flag(error.timeout) +
         " request=" + flag(error.request) + " body=" + flag(error.body) + " status=" + flag(error.status) +
         " decode=" + flag(error.decode) + "]";
  return out;
}

MeetingUpload::MeetingUpload(core::EventSink& events, core::DiagnosticLog& log, Wav wav,
                             HttpClientFactory makeClient, Sleeper sleep)
    : events_(events),
      log_(log),
      wav_(std::move(wav)),
      makeClient_(std::move(makeClient)),
      sleep_(std::move(sleep)) {}

void MeetingUpload::addCommands(core::Dispatcher& dispatcher) {
  dispatcher.addAsync("meeting_upload", [this](const core::Args& args) -> core::AsyncJob {
    Call call{args.text("apiBase"), args.text("accessToken"), args.text("meetingId"),
              args.unsignedInteger("maxChunkSize")};
    return [this, call = std::move(call)] { return run(call); };
  });
  dispatcher.addSync("meeting_cancel_upload", [this](const core::Args&) {
    cancel_.store(true);
    log_.write("[meeting] upload cancel requested");
    return core::CommandResult::success();
  });
}

core::CommandResult MeetingUpload::run(const Call& call) {
  std::optional<WavBytes> wav = wav_.take();
  if (!wav) return core::CommandResult::failure("no_recording");
  cancel_.store(false);

  const std::uint64_t chunkSize = effectiveChunkSize(call.maxChunkSize);
  const std::uint64_t length = wav->size();
  const std::uint64_t total = std::max<std::uint64_t>(1, (length + chunkSize - 1) / chunkSize);
  log_.write("[meeting] upload " + std::to_string(length) + " bytes in " + std::to_string(total) +
             " chunks (chunk=" + std::to_string(chunkSize) + ")");

  const auto failWith = [&](const std::string& error) {
    log_.write("[meeting] upload failed: " + error);
    wav_.putBack(std::move(*wav));
    return core::CommandResult::failure(error);
  };

  HttpClientOrError made = makeClient_(uploadClientOptions());
  if (auto* why = std::get_if<std::string>(&made)) return failWith(*why);
  HttpClient& client = *std::get<std::unique_ptr<HttpClient>>(made);

  const std::string url = call.apiBase + "/v1/meeting/" + call.meetingId + "/chunk";
  const auto percent = [total](double chunksDone) {
    return static_cast<std::uint64_t>(chunksDone / static_cast<double>(total) * 100.0);
  };
  std::optional<std::uint64_t> lastProgress;
  auto lastProgressAt = std::chrono::steady_clock::now();
  const auto emitProgress = [&](std::uint64_t value) {
    events_.emit("meeting:upload", Json{{"progress", value}});
    lastProgress = value;
    lastProgressAt = std::chrono::steady_clock::now();
  };
  for (std::uint64_t i = 0; i < total; ++i) {
    if (cancel_.load()) return failWith("cancelled");

    const std::string index = std::to_string(i);
    const std::uint64_t begin = i * chunkSize;
    const std::uint64_t size = std::min(chunkSize, length - std::min(length, begin));
    HttpRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + call.accessToken}};
    request.parts = {{"chunkIndex", "", "", index},
                     {"chunk", "chunk-" + index, "application/octet-stream",
                      std::string_view(reinterpret_cast<const char*>(wav->data()) + begin, size)}};

    std::string lastFailure;
    bool accepted = false;
    for (int attempt = 0; attempt < kAttempts && !accepted; ++attempt) {
      if (attempt > 0) sleep_(std::chrono::seconds(2 * attempt));
      if (cancel_.load()) return failWith("cancelled");

      int status = 0;
      std::string body;
      HttpResponseHandler handler;
      handler.onStatus = [&](int s) {
        status = s;
        return !isSuccess(s) && s != 401;  // only a failure's body says anything
      };
      handler.onBody = [&](std::string_view piece) {
        body.append(piece);
        return true;
      };
      bool dropped = false;
      handler.onProgress = [&](std::uint64_t sent, std::uint64_t) {
        if (cancel_.load()) {
          dropped = true;
          return false;
        }
        // The chunk's share by the bytes that left, kept below what its acceptance will report (the part
        // headers count too, and the service has yet to answer).
        const double share = size == 0 ? 0.0 : std::min(1.0, static_cast<double>(sent) / size);
        const std::uint64_t value = percent(static_cast<double>(i) + share);
        if (std::chrono::steady_clock::now() - lastProgressAt >= kProgressInterval &&
            (!lastProgress || value > *lastProgress) && value < percent(static_cast<double>(i + 1)))
          emitProgress(value);
        return true;
      };
      const HttpResult result = client.send(request, handler);
      if (dropped) return failWith("cancelled");

      const std::string attemptFailed =
          "[meeting] chunk " + index + " attempt " + std::to_string(attempt + 1) + " failed: ";
      if (status == 0) {
        lastFailure = result.error ? describeUploadFailure(*result.error) : "no response from " + url;
        log_.write(attemptFailed + lastFailure);
        continue;
      }
      if (status == 401) return failWith("unauthorized");
      if (isSuccess(status)) {
        accepted = true;
        emitProgress(percent(static_cast<double>(i + 1)));
        break;
      }
      const std::string text = result.error ? std::string() : decodeUtf8Lossy(body);
      if (status == 409 &&
          (text.find("invalid_state") != std::string::npos || text.find("EXPIRED") != std::string::npos))
        return failWith("upload_expired");
      lastFailure = "HTTP " + std::to_string(status) + " " + text;
      if (status >= 400 && status <= 499) break;  // the service will refuse this chunk again
      log_.write(attemptFailed + lastFailure);
    }
    if (!accepted)
      return failWith("Чанк " + std::to_string(i + 1) + "/" + std::to_string(total) + ": " + lastFailure);
  }

  log_.write("[meeting] upload complete");
  return core::CommandResult::success(Json{{"totalChunks", total}});
}

}  // namespace vocadra::net
