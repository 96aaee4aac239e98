#include "meetings/meeting_worker.h"

#include <algorithm>
#include <filesystem>

#include "auth/accounts.h"
#include "dictation/audio.h"
#include "dictation/text_processing.h"
#include "http/http_util.h"
#include "log.h"
#include "meetings/meeting_store.h"

namespace vocadra::service {
namespace {

constexpr double kSilentRms = 30.0;  // below this (about −60 dBFS) a channel counts as silent

struct Job {
  std::int64_t userId = 0;
  std::string source;
  std::int64_t totalChunks = 0;
  std::int64_t createdAt = 0;
};

}  // namespace

void MeetingWorker::start() {
  {
    auto lock = app_.db.lock();
    // Whatever was being processed when the service stopped starts again.
    app_.db.exec(
        "UPDATE meetings SET status = 'QUEUED', progress = 15 WHERE status IN ('TRANSCRIBING', "
        "'SUMMARIZING')");
  }
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void MeetingWorker::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  wake();
  thread_.join();
}

void MeetingWorker::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

void MeetingWorker::run() {
  while (!stopping_) {
    try {
      housekeeping();
      if (auto id = nextQueued()) {
        process(*id);
        continue;
      }
    } catch (const std::exception& e) {
      logLine(std::string("[worker] error: ") + e.what());
    }
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(2), [this] { return woken_ || stopping_.load(); });
    woken_ = false;
  }
}

void MeetingWorker::housekeeping() {
  std::vector<std::string> expired;
  {
    auto lock = app_.db.lock();
    expireStaleUploads(app_);
    auto q = app_.db.query(
        "SELECT DISTINCT c.meeting_id FROM meeting_chunks c LEFT JOIN meetings m ON m.id = c.meeting_id "
        "WHERE m.id IS NULL OR m.status IN ('EXPIRED', 'FAILED', 'DONE')");
    while (q.step()) expired.push_back(q.text(0));
    app_.db.exec(
        "UPDATE meetings SET content = NULL, content_deleted = 1 WHERE content_deleted = 0 AND finished_at "
        "IS NOT NULL "
        "AND finished_at <= ?",
        nowSeconds() - kContentLifetime);
  }
  for (const std::string& id : expired) deleteMeetingAudio(app_, id);
}

std::optional<std::string> MeetingWorker::nextQueued() {
  auto lock = app_.db.lock();
  auto q = app_.db.query("SELECT id FROM meetings WHERE status = 'QUEUED' ORDER BY seq LIMIT 1");
  if (!q.step()) return std::nullopt;
  return q.text(0);
}

bool MeetingWorker::setStatus(const std::string& id, const std::string& status, int progress,
                              const std::string& error) {
  auto lock = app_.db.lock();
  const bool final = status == "DONE" || status == "FAILED";
  return app_.db.exec(
             "UPDATE meetings SET status = ?, progress = ?, error = ?, finished_at = CASE WHEN ? THEN ? ELSE "
             "finished_at END "
             "WHERE id = ?",
             status, progress,
             error.empty() ? std::optional<std::string>() : std::optional<std::string>(error), final,
             nowSeconds(), id) > 0;
}

void MeetingWorker::process(const std::string& id) {
  Job job;
  {
    auto lock = app_.db.lock();
    auto q = app_.db.query("SELECT user_id, source, total_chunks, created_at FROM meetings WHERE id = ?", id);
    if (!q.step()) return;
    job = {q.i64(0), q.text(1), q.optI64(2).value_or(0), q.i64(3)};
  }
  logLine("[worker] " + id + ": transcribing");
  if (!setStatus(id, "TRANSCRIBING", 30)) return;
  auto fail = [&](const std::string& reason) {
    logLine("[worker] " + id + ": FAILED " + reason);
    setStatus(id, "FAILED", 100, reason);
    deleteMeetingAudio(app_, id);
  };

  // The WAV as uploaded: the chunks in order, read in place. Only the header and then one channel at a
  // time are ever in memory, and the upload bounds (and the duration check) cap that channel's length.
  std::vector<std::filesystem::path> files;
  const auto dir = meetingAudioDir(app_, id);
  for (std::int64_t i = 0; i < job.totalChunks; ++i) {
    files.push_back(dir / ("chunk-" + std::to_string(i)));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(files.back(), ec)) return fail("missing_audio");
  }
  std::optional<FileSequenceSource> source;
  std::optional<WavLayout> layout;
  try {
    source.emplace(std::move(files));
    if (source->size() == 0) return fail("no_audio");
    std::string why;
    layout = readWavLayout(*source, why);
    if (!layout) {
      logLine("[worker] " + id + ": " + why);
      return fail("invalid_audio");
    }
  } catch (const std::runtime_error& e) {
    logLine("[worker] " + id + ": " + e.what());
    return fail("missing_audio");
  }
  if (layout->seconds() > static_cast<double>(app_.options.maxMeetingSeconds + 1)) return fail("too_long");

  const std::string language = preferencesOf(app_, job.userId).value("transcribeLanguage", "auto");
  const bool stereo = layout->channels >= 2;
  const std::uint16_t channels = stereo ? 2 : 1;
  struct Speaker {
    std::string id;
    std::string hint;
    std::string label;
  };
  std::vector<Speaker> speakers;
  std::vector<std::pair<std::size_t, Segment>> segments;  // speaker index, segment
  for (std::uint16_t c = 0; c < channels; ++c) {
    if (stopping_) {
      setStatus(id, "QUEUED", 15);
      return;
    }
    Speaker speaker{"S" + std::to_string(c + 1), "", ""};
    if (stereo) {
      speaker.hint = c == 0 ? "user" : "system";
      speaker.label = c == 0 ? "Вы" : "Собеседник";
    } else if (job.source == "VOICE_NOTE") {
      speaker.hint = "user";
      speaker.label = "Вы";
    } else {
      speaker.label = "Спикер 1";
    }
    speakers.push_back(speaker);
    std::vector<std::int16_t> samples;
    try {
      samples = readChannel(*source, *layout, c);
      if (layout->sampleRate != kEngineRate) samples = resampleTo16k(samples, layout->sampleRate);
    } catch (const std::runtime_error& e) {
      logLine("[worker] " + id + ": " + e.what());
      return fail("missing_audio");
    }
    if (rmsLevel(samples) < kSilentRms) continue;  // nothing to hear: the engine is not asked
    try {
      for (Segment& s : app_.engine->transcribe(samples, language))
        if (s.text.find_first_not_of(" \t\r\n") != std::string::npos) segments.emplace_back(c, std::move(s));
    } catch (const EngineError& e) {
      return fail(e.code);
    } catch (const std::exception& e) {
      logLine(std::string("[worker] engine: ") + e.what());
      return fail("transcription_failed");
    }
    if (!setStatus(id, "TRANSCRIBING", 30 + 40 * (c + 1) / channels)) return;
  }
  if (segments.empty()) return fail("no_speech");
  if (!setStatus(id, "SUMMARIZING", 85)) return;

  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
  Json segmentJson = Json::array();
  std::vector<LabeledText> lines;
  std::vector<bool> heard(speakers.size(), false);
  for (const auto& [who, s] : segments) {
    heard[who] = true;
    const double start = std::round(s.start * 100) / 100;
    segmentJson.push_back(Json{{"speakerId", speakers[who].id},
                               {"text", s.text},
                               {"startSeconds", start},
                               {"endSeconds", std::round(s.end * 100) / 100}});
    lines.push_back({speakers[who].id, speakers[who].label, start, s.text});
  }
  Json speakerJson = Json::array();
  for (const Speaker& s : speakers) {
    Json j{{"id", s.id}};
    if (!s.hint.empty()) j["channelHint"] = s.hint;
    speakerJson.push_back(j);
  }
  const MeetingNotes notes = makeNotes(lines, job.source, job.createdAt);
  const Json content{{"transcript", Json{{"segments", segmentJson}, {"speakers", speakerJson}}},
                     {"summary", Json{{"text", notes.summary},
                                      {"keyPoints", notes.keyPoints},
                                      {"tasks", notes.tasks},
                                      {"actionItems", Json::array()}}},
                     {"verboseText", notes.verboseText}};
  const long detected = std::count(heard.begin(), heard.end(), true);
  std::optional<std::string> lang;
  if (language != "auto")
    lang = language;
  else if (app_.engine->name() == "pocketsphinx")
    lang = "en";
  {
    auto lock = app_.db.lock();
    app_.db.exec(
        "UPDATE meetings SET status = 'DONE', progress = 100, error = NULL, title = ?, detected_speakers = "
        "?, "
        "language = ?, duration_seconds = ?, content = ?, finished_at = ? WHERE id = ?",
        notes.title, static_cast<std::int64_t>(detected), lang, std::round(layout->seconds()), content.dump(),
        nowSeconds(), id);
  }
  deleteMeetingAudio(app_, id);
  logLine("[worker] " + id + ": DONE, " + std::to_string(segments.size()) + " segments");
}

}  // namespace vocadra::service
