#include <chrono>
#include <ctime>
#include <future>

#include "auth/accounts.h"
#include "dictation/audio.h"
#include "http/http_util.h"
#include "log.h"
#include "routes.h"

namespace vocadra::service {
namespace {

using httplib::Request;
using httplib::Response;

constexpr std::int64_t kMaxDictationSeconds = 30 * 60;
// The samples a dictation may hold: what the largest body carries as 16-bit mono, the app's own format.
// 8-bit samples would otherwise pack twice as many into the same bytes, each one mixed and resampled.
constexpr std::uint64_t kMaxDictationFrames = kDictationBodyBytes / 2;
// While the engine works on a long recording the stream would carry nothing for minutes, and a client
// that gives up on a silent stream (the app does after 30 s) would take it for a dead service. A "ping"
// event, which clients drop unread, goes out this often meanwhile.
constexpr auto kKeepAliveEvery = std::chrono::seconds(10);

std::string utcDay(std::int64_t now) {
  return isoTime(now).substr(0, 10);
}

// Counts this dictation against the user's daily quota; false when the quota is used up.
bool takeQuota(App& app, std::int64_t userId) {
  const std::int64_t quota = app.options.dailyQuota;
  if (quota <= 0) return true;
  const std::string day = utcDay(nowSeconds());
  auto lock = app.db.lock();
  Transaction tx(app.db);
  auto q = app.db.query("SELECT count FROM dictation_usage WHERE user_id = ? AND day = ?", userId, day);
  const std::int64_t used = q.step() ? q.i64(0) : 0;
  if (used >= quota) return false;
  app.db.exec(
      "INSERT INTO dictation_usage (user_id, day, count) VALUES (?, ?, 1) "
      "ON CONFLICT(user_id, day) DO UPDATE SET count = count + 1",
      userId, day);
  tx.commit();
  return true;
}

void dictate(App& app, const Request& req, Response& res) {
  // The whole request has been read by now: with the time stamp this says when the upload arrived.
  logLine("[dictate] request received");
  auto user = requireUser(app, req, res);
  if (!user) return;
  // Fault injection: the next N dictations meet a service that is down for a moment.
  for (std::int64_t left = app.faults.failDictations.load(); left > 0;
       left = app.faults.failDictations.load())
    if (app.faults.failDictations.compare_exchange_weak(left, left - 1))
      return sendError(res, 503, "unavailable", "Dictation refused by fault injection (503)");
  const auto part = req.files.find("file");
  if (part == req.files.end())
    return sendError(res, 400, "invalid_input", "Send the recording as the multipart part \"file\"");
  std::string why;
  MemorySource source(part->second.content);  // read in place, never copied again
  const auto layout = readWavLayout(source, why);
  if (!layout)
    return sendError(res, 400, "invalid_audio", "The recording is not a readable WAV file: " + why);
  // The body cap bounds the bytes; these bound the samples they can turn into (8-bit audio at a low rate
  // would otherwise become far more 16 kHz samples than bytes).
  if (layout->seconds() > kMaxDictationSeconds)
    return sendError(
        res, 413, "too_large",
        "A dictation may last at most " + std::to_string(kMaxDictationSeconds / 60) + " minutes");
  if (layout->frames() > kMaxDictationFrames)
    return sendError(
        res, 413, "too_large",
        "A dictation may hold at most " + std::to_string(kMaxDictationFrames) + " samples per channel",
        Json{{"maxFrames", kMaxDictationFrames}});
  if (!takeQuota(app, user->userId))
    return sendError(res, 429, "quota_exceeded", "The daily dictation quota is used up",
                     Json{{"dailyQuota", app.options.dailyQuota}});

  const Json prefs = preferencesOf(app, user->userId);
  const std::string language = prefs.value("transcribeLanguage", "auto");
  const bool cleanup = prefs.value("cleanupEnabled", true);
  const bool devMode = prefs.value("devModeEnabled", false);
  auto pcm = std::make_shared<std::vector<std::int16_t>>(
      resampleTo16k(readMono(source, *layout), layout->sampleRate));
  const double seconds = layout->seconds();
  const std::int64_t userId = user->userId;

  sendEventStream(app, res, [&app, pcm, language, cleanup, devMode, seconds, userId](const EmitEvent& emit) {
    if (!emit("status", Json{{"stage", "transcribing"}})) return;
    std::vector<Segment> segments;
    try {
      auto transcribed = std::async(std::launch::async,
                                    [&app, pcm, language] { return app.engine->transcribe(*pcm, language); });
      while (transcribed.wait_for(kKeepAliveEvery) != std::future_status::ready) {
        if (!emit("ping", Json::object())) return;  // the client is gone; the engine's answer is dropped
      }
      segments = transcribed.get();
    } catch (const EngineError& e) {
      emit("error", Json{{"code", e.code}, {"message", e.what()}});
      return;
    } catch (const std::exception& e) {
      emit("error", Json{{"code", "engine_failed"}, {"message", e.what()}});
      return;
    }
    std::string raw;
    for (const Segment& s : segments) {
      if (s.text.empty()) continue;
      raw += (raw.empty() ? "" : " ") + s.text;
    }
    if (!emit("status", Json{{"stage", "cleaning"}})) return;
    const std::string text = cleanup ? cleanupText(raw, devMode) : raw;
    for (const std::string& piece : streamPieces(text))
      if (!emit("chunk", Json{{"delta", piece}})) return;
    emit("done", Json{{"text", text}, {"rawText", raw}, {"language", language}});
    logLine("[dictate] user " + std::to_string(userId) + ": " + std::to_string(seconds).substr(0, 5) +
            " s, " + std::to_string(text.size()) + " bytes of text");
  });
}

}  // namespace

void addDictationRoutes(App& app, httplib::Server& server) {
  server.Post("/v1/dictate", [&app](const Request& req, Response& res) { dictate(app, req, res); });
}

}  // namespace vocadra::service
