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

// How far the upload has come, for the page: a percentage of the chunks, which goes out after each accepted
// chunk and, while a slow one is on its way, at most once a kProgressInterval from the bytes that left.
class MeetingUpload::Progress {
 public:
  Progress(core::EventSink& events, std::uint64_t total) : events_(events), total_(total) {}

  void accepted(std::uint64_t index) { emit(percent(static_cast<double>(index + 1))); }

  // `sent` of the `size` bytes of chunk `index` have left.
  void sending(std::uint64_t index, std::uint64_t size, std::uint64_t sent) {
    // The chunk's share by the bytes that left, kept below what its acceptance will report (the part
    // headers count too, and the service has yet to answer).
    const double share = size == 0 ? 0.0 : std::min(1.0, static_cast<double>(sent) / size);
    const std::uint64_t value = percent(static_cast<double>(index) + share);
    if (std::chrono::steady_clock::now() - lastAt_ >= kProgressInterval && (!last_ || value > *last_) &&
        value < percent(static_cast<double>(index + 1)))
      emit(value);
  }

 private:
  std::uint64_t percent(double chunksDone) const {
    return static_cast<std::uint64_t>(chunksDone / static_cast<double>(total_) * 100.0);
  }
  void emit(std::uint64_t value) {
    events_.emit("meeting:upload", Json{{"progress", value}});
    last_ = value;
    lastAt_ = std::chrono::steady_clock::now();
  }

  core::EventSink& events_;
  const std::uint64_t total_;
  std::optional<std::uint64_t> last_;
  std::chrono::steady_clock::time_point lastAt_ = std::chrono::steady_clock::now();
};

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

  Progress progress(events_, total);
  for (std::uint64_t i = 0; i < total; ++i) {
    const std::uint64_t begin = i * chunkSize;
    const Chunk chunk{i, total,
                      std::string_view(reinterpret_cast<const char*>(wav->data()) + begin,
                                       std::min(chunkSize, length - std::min(length, begin)))};
    if (auto failure = sendChunk(client, call, chunk, progress)) return failWith(*failure);
  }

  log_.write("[meeting] upload complete");
  return core::CommandResult::success(Json{{"totalChunks", total}});
}

// One chunk, tried up to kAttempts times; nothing once the service took it, else why the upload stops.
std::optional<std::string> MeetingUpload::sendChunk(HttpClient& client, const Call& call, const Chunk& chunk,
                                                    Progress& progress) {
  if (cancel_.load()) return "cancelled";
  const std::string index = std::to_string(chunk.index);
  HttpRequest request;
  request.url = call.apiBase + "/v1/meeting/" + call.meetingId + "/chunk";
  request.headers = {{"Authorization", "Bearer " + call.accessToken}};
  request.parts = {{"chunkIndex", "", "", index},
                   {"chunk", "chunk-" + index, "application/octet-stream", chunk.bytes}};

  std::string lastFailure;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) sleep_(std::chrono::seconds(2 * attempt));
    if (cancel_.load()) return "cancelled";
    const Attempt outcome = tryChunk(client, request, chunk, progress);
    if (outcome.verdict == Attempt::accepted) return std::nullopt;
    if (outcome.verdict == Attempt::stop) return outcome.text;
    lastFailure = outcome.text;
    if (outcome.verdict == Attempt::refused) break;  // the service will refuse this chunk again
    log_.write("[meeting] chunk " + index + " attempt " + std::to_string(attempt + 1) +
               " failed: " + lastFailure);
  }
  return "Чанк " + std::to_string(chunk.index + 1) + "/" + std::to_string(chunk.total) + ": " + lastFailure;
}

// One request for the chunk and what its answer means for the upload.
MeetingUpload::Attempt MeetingUpload::tryChunk(HttpClient& client, const HttpRequest& request,
                                               const Chunk& chunk, Progress& progress) {
  int status = 0;
  std::string body;
  bool dropped = false;
  HttpResponseHandler handler;
  handler.onStatus = [&](int s) {
    status = s;
    return !isSuccess(s) && s != 401;  // only a failure's body says anything
  };
  handler.onBody = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  handler.onProgress = [&](std::uint64_t sent, std::uint64_t) {
    if (cancel_.load()) {
      dropped = true;
      return false;
    }
    progress.sending(chunk.index, chunk.bytes.size(), sent);
    return true;
  };
  const HttpResult result = client.send(request, handler);
  if (dropped) return {Attempt::stop, "cancelled"};

  if (status == 0)
    return {Attempt::failed,
            result.error ? describeUploadFailure(*result.error) : "no response from " + request.url};
  if (status == 401) return {Attempt::stop, "unauthorized"};
  if (isSuccess(status)) {
    progress.accepted(chunk.index);
    return {Attempt::accepted, {}};
  }
  const std::string text = result.error ? std::string() : decodeUtf8Lossy(body);
  if (status == 409 &&
      (text.find("invalid_state") != std::string::npos || text.find("EXPIRED") != std::string::npos))
    return {Attempt::stop, "upload_expired"};
  return {status >= 400 && status <= 499 ? Attempt::refused : Attempt::failed,
          "HTTP " + std::to_string(status) + " " + text};
}

}  // namespace vocadra::net
