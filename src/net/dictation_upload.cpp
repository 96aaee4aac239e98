#include "net/dictation_upload.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "net/event_stream.h"

namespace vocadra::net {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 15s;  // and no overall timeout: clean-up may take a while

// The service's event names and the page events they become; anything else is not for the page.
const char* pageEventFor(std::string_view serverEvent) {
  if (serverEvent == "status") return "dictate:status";
  if (serverEvent == "chunk") return "dictate:chunk";
  if (serverEvent == "done") return "dictate:done";
  if (serverEvent == "error") return "dictate:error";
  return nullptr;
}

bool isSuccess(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace

DictationUpload::DictationUpload(core::EventSink& events, core::DiagnosticLog& log,
                                 WavCopy copyLastDictationWav, HttpClientFactory makeClient,
                                 std::chrono::milliseconds idleTimeout, Kept kept)
    : events_(events),
      log_(log),
      copyWav_(std::move(copyLastDictationWav)),
      makeClient_(std::move(makeClient)),
      idleTimeout_(idleTimeout),
      kept_(std::move(kept)) {}

void DictationUpload::addCommands(core::Dispatcher& dispatcher) {
  dispatcher.addAsync("dictate", [this](const core::Args& args) -> core::AsyncJob {
    Call call;
    call.apiBase = args.text("apiBase");
    call.accessToken = args.text("accessToken");
    call.hwHash = args.text("hwHash");
    call.keptId = args.optionalText("keptId");
    call.account = call.keptId ? args.text("account") : args.optionalText("account").value_or("");
    const Json* settings = args.optionalObject("settings");
    call.settings = settings ? *settings : Json::object();
    return [this, call = std::move(call)] { return run(call); };
  });
  dispatcher.addSync("dictate_cancel", [this](const core::Args&) {
    if (const std::size_t cancelled = cancelRunning())
      log_.write("[dictate] cancel requested (" + std::to_string(cancelled) + " running)");
    return core::CommandResult::success();
  });
}

void DictationUpload::enlist(const RunningCall& call) {
  std::lock_guard lock(runningMutex_);
  running_.insert(call);
}

void DictationUpload::dismiss(const RunningCall& call) {
  std::lock_guard lock(runningMutex_);
  running_.erase(call);
}

std::size_t DictationUpload::cancelRunning() {
  std::lock_guard lock(runningMutex_);
  for (const RunningCall& call : running_) call->cancelled.store(true);
  return running_.size();
}

std::size_t DictationUpload::keepUnsentAtQuit() {
  std::vector<RunningCall> unsent;
  {
    std::lock_guard lock(runningMutex_);
    for (auto it = running_.begin(); it != running_.end();) {
      (*it)->cancelled.store(true);
      if ((*it)->wav && !(*it)->account.empty()) {
        unsent.push_back(*it);
        it = running_.erase(it);  // kept once, however often this is called
      } else {
        ++it;
      }
    }
  }
  std::size_t kept = 0;
  for (const RunningCall& call : unsent) {
    const std::optional<std::string> error =
        kept_.keep ? kept_.keep(call->account, kQuitMessage, call->settings, *call->wav)
                   : std::optional<std::string>("nowhere to keep it");
    if (error) {
      log_.write("[dictate] the dictation being sent at quit could not be kept: " + *error);
    } else {
      ++kept;
    }
  }
  return kept;
}

void DictationUpload::fail(const std::string& code, const std::string& message) {
  log_.write("[dictate] error " + code + ": " + message);
  events_.emit("dictate:error", Json{{"code", code}, {"message", message}});
}

core::CommandResult DictationUpload::run(const Call& call) {
  auto running = std::make_shared<Running>();
  std::shared_ptr<const Bytes> wav;
  if (call.keptId) {
    std::optional<Bytes> bytes = kept_.recording ? kept_.recording(call.account, *call.keptId) : std::nullopt;
    if (!bytes) return core::CommandResult::failure("not_found");
    wav = std::make_shared<const Bytes>(std::move(*bytes));
  } else {
    std::optional<Bytes> bytes = copyWav_();
    if (!bytes) return core::CommandResult::failure("no_audio");
    wav = std::make_shared<const Bytes>(std::move(*bytes));
    running->account = call.account;
    running->settings = call.settings;
    running->wav = wav;
  }
  log_.write("[dictate] uploading " + std::to_string(wav->size()) + " bytes" +
             (call.keptId ? " of kept dictation " + *call.keptId : ""));

  HttpClientOptions options;
  options.connectTimeout = kConnectTimeout;
  options.idleTimeout = idleTimeout_;
  HttpClientOrError made = makeClient_(options);
  if (auto* why = std::get_if<std::string>(&made)) return core::CommandResult::failure(*why);
  HttpClient& client = *std::get<std::unique_ptr<HttpClient>>(made);

  HttpRequest request;
  request.url = call.apiBase + "/v1/dictate";
  request.headers = {{"Authorization", "Bearer " + call.accessToken},
                     {"X-Hw", call.hwHash},
                     {"Accept", "text/event-stream"}};
  request.parts = {{"file", "audio.wav", "audio/wav",
                    std::string_view(reinterpret_cast<const char*>(wav->data()), wav->size())}};

  int status = 0;
  std::string errorBody;
  EventStreamReader reader;
  const EventStreamReader::Sink forward = [this](StreamEvent&& event) {
    if (const char* name = pageEventFor(event.name)) events_.emit(name, event.data);
  };
  HttpResponseHandler handler;
  handler.onStatus = [&](int s) {
    status = s;
    return s != 401;  // a refused token says all there is to say; its body is not read
  };
  handler.onBody = [&](std::string_view piece) {
    if (isSuccess(status)) {
      reader.feed(piece, forward);
    } else {
      errorBody.append(piece);
    }
    return true;
  };
  enlist(running);
  handler.onProgress = [&running](std::uint64_t, std::uint64_t) { return !running->cancelled.load(); };
  const HttpResult result = client.send(request, handler);
  dismiss(running);

  if (running->cancelled.load() && result.stopped) {
    log_.write("[dictate] cancelled");
    return core::CommandResult::failure("cancelled");
  }
  if (status == 0) {
    fail("network", result.error ? result.error->text() : "no response from " + request.url);
  } else if (status == 401) {
    fail("unauthorized", "Сессия истекла");
  } else if (!isSuccess(status)) {
    const Json body = result.error ? Json(Json::value_t::discarded) : Json::parse(errorBody, nullptr, false);
    if (body.is_discarded()) {
      fail("http_error", "HTTP " + std::to_string(status));
    } else {
      const bool hasCode = body.is_object() && body.contains("code") && body.at("code").is_string();
      const bool hasMessage = body.is_object() && body.contains("message") && body.at("message").is_string();
      fail(hasCode ? body.at("code").get<std::string>() : "http_error",
           hasMessage ? body.at("message").get<std::string>() : "Ошибка сервера");
    }
  } else if (result.error) {
    // What was complete has been forwarded; an event cut off by the failure never reaches the page.
    fail("stream", result.error->text());
  }
  return core::CommandResult::success();
}

}  // namespace vocadra::net
