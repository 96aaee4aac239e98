#include <charconv>
#include <chrono>
#include <fstream>
#include <thread>

#include "auth/accounts.h"
#include "auth/crypto.h"
#include "http/http_util.h"
#include "log.h"
#include "meetings/meeting_store.h"
#include "meetings/meeting_worker.h"
#include "routes.h"

namespace vocadra::service {
namespace {

using httplib::Request;
using httplib::Response;

constexpr const char* kIdPattern = "([A-Za-z0-9_-]{1,64})";

std::string route(const std::string& tail) {
  return std::string("/v1/meeting/") + kIdPattern + tail;
}

// The meeting's status for its owner, or nothing after answering 404.
std::optional<std::string> ownedStatus(App& app, const AuthUser& user, const std::string& id, Response& res) {
  auto lock = app.db.lock();
  expireStaleUploads(app);
  auto q = app.db.query("SELECT status FROM meetings WHERE id = ? AND user_id = ?", id, user.userId);
  if (!q.step()) {
    sendError(res, 404, "not_found", "No such meeting");
    return std::nullopt;
  }
  return q.text(0);
}

bool parseIndex(const std::string& text, std::int64_t& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size() && out >= 0 && out < 100000;
}

void initiate(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  auto body = jsonBody(req, res);
  if (!body) return;
  bool bad = false;
  const std::string source = optString(*body, "source", bad).value_or("");
  const auto appName = optString(*body, "appName", bad);
  const auto timezone = optString(*body, "timezone", bad);
  const auto noteDate = optString(*body, "noteDate", bad);
  const auto profileId = optString(*body, "profileId", bad);
  if (bad || !validSource(source))
    return sendError(res, 400, "invalid_input", "source must be CALL, IN_PERSON or VOICE_NOTE",
                     Json{{"field", "source"}});
  if (noteDate && !validDate(*noteDate))
    return sendError(res, 400, "invalid_input", "noteDate must be YYYY-MM-DD", Json{{"field", "noteDate"}});
  const std::string id = "mt_" + randomHex(12);
  const std::int64_t now = nowSeconds();
  const std::int64_t deadline = now + app.options.uploadWindowSeconds;
  {
    auto lock = app.db.lock();
    if (profileId) {
      auto p = app.db.query("SELECT 1 FROM profiles WHERE id = ? AND user_id = ?", *profileId, user->userId);
      if (!p.step()) return sendError(res, 404, "profile_not_found", "No such routing profile");
    }
    // Counted when started, not while stored, so deleting meetings makes no room for more.
    if (const auto wait = app.meetingStarts.admit(std::to_string(user->userId), app.options.meetingsPerHour,
                                                  std::chrono::hours(1)))
      return sendRateLimited(res, *wait, "Too many meetings started in the last hour; try again later");
    app.db.exec(
        "INSERT INTO meetings (id, user_id, source, status, progress, created_at, note_date, timezone, "
        "app_name, "
        "profile_id, hw_hash, upload_deadline) VALUES (?, ?, ?, 'UPLOADING', 0, ?, ?, ?, ?, ?, ?, ?)",
        id, user->userId, source, now, noteDate, timezone, appName, profileId,
        req.get_header_value("X-Hw").substr(0, 200), deadline);
  }
  sendJson(res, 200,
           Json{{"meetingId", id},
                {"maxChunkSize", kMaxChunkSize},
                {"status", "UPLOADING"},
                {"uploadExpiresAt", isoTime(deadline)}});
}

void uploadChunk(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  // Fault injection: answer the next N chunk uploads with the configured status.
  for (std::int64_t left = app.faults.failChunks.load(); left > 0; left = app.faults.failChunks.load()) {
    if (app.faults.failChunks.compare_exchange_weak(left, left - 1)) {
      const int status = app.faults.failChunksStatus.load();
      return sendError(res, status, "injected_fault",
                       "Chunk refused by fault injection (" + std::to_string(status) + ")");
    }
  }
  const std::string id = req.matches[1];
  auto status = ownedStatus(app, *user, id, res);
  if (!status) return;
  if (*status != "UPLOADING")
    return sendError(res, 409, "invalid_state",
                     "The upload session of this meeting has ended (" + *status + ")",
                     Json{{"status", *status}});
  std::int64_t index = -1;
  const std::string indexText = req.has_file("chunkIndex") ? req.get_file_value("chunkIndex").content : "";
  if (!parseIndex(indexText, index))
    return sendError(res, 400, "invalid_input", "chunkIndex must be a whole number from 0",
                     Json{{"field", "chunkIndex"}});
  if (!req.has_file("chunk"))
    return sendError(res, 400, "invalid_input", "The part \"chunk\" is missing", Json{{"field", "chunk"}});
  const std::string bytes = req.get_file_value("chunk").content;
  if (static_cast<std::int64_t>(bytes.size()) > kMaxChunkSize)
    return sendError(res, 413, "too_large",
                     "A chunk may hold at most " + std::to_string(kMaxChunkSize) + " bytes");
  // The meeting's storage bound: chunks past the longest meeting accepted, or bytes beyond it, are refused
  // before anything is written. The chunk's row is stored first, so uploads running side by side count
  // each other.
  const std::int64_t maxChunks = maxMeetingChunks(app.options);
  const std::int64_t maxBytes = maxMeetingBytes(app.options);
  if (index >= maxChunks)
    return sendError(res, 413, "too_large",
                     "A meeting may have at most " + std::to_string(maxChunks) + " chunks",
                     Json{{"maxChunks", maxChunks}});
  {
    auto lock = app.db.lock();
    auto stored = app.db.query(
        "SELECT COALESCE(SUM(size), 0) FROM meeting_chunks WHERE meeting_id = ? AND idx != ?", id, index);
    stored.step();
    if (stored.i64(0) + static_cast<std::int64_t>(bytes.size()) > maxBytes)
      return sendError(res, 413, "too_large",
                       "A meeting may hold at most " + std::to_string(maxBytes) + " bytes of audio",
                       Json{{"maxBytes", maxBytes}});
    app.db.exec("INSERT OR REPLACE INTO meeting_chunks (meeting_id, idx, size) VALUES (?, ?, ?)", id, index,
                static_cast<std::int64_t>(bytes.size()));
  }
  const auto unstored = [&] {
    auto lock = app.db.lock();
    app.db.exec("DELETE FROM meeting_chunks WHERE meeting_id = ? AND idx = ?", id, index);
    sendError(res, 500, "storage_failed", "The chunk could not be stored");
  };

  const auto dir = meetingAudioDir(app, id);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto file = dir / ("chunk-" + std::to_string(index));
  const auto temp = dir / ("chunk-" + std::to_string(index) + ".part");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return unstored();
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) return unstored();
  sendJson(res, 200, Json{{"meetingId", id}, {"chunkIndex", index}, {"size", bytes.size()}});
}

void finalize(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  auto body = jsonBody(req, res);
  if (!body) return;
  const std::string id = req.matches[1];
  auto status = ownedStatus(app, *user, id, res);
  if (!status) return;
  if (*status != "UPLOADING")
    return sendError(res, 409, "invalid_state", "This meeting cannot be finalized (" + *status + ")",
                     Json{{"status", *status}});
  const Json total = body->value("totalChunks", Json(0));
  if (!total.is_number_integer() || total.get<std::int64_t>() < 0)
    return sendError(res, 400, "invalid_input", "totalChunks must be a whole number",
                     Json{{"field", "totalChunks"}});
  const std::int64_t totalChunks = total.get<std::int64_t>();
  const Json duration = body->value("durationSec", Json(nullptr));
  const Json fileSize = body->value("fileSize", Json(nullptr));
  const Json layout = body->value("channelLayout", Json(nullptr));

  auto lock = app.db.lock();
  Json missing = Json::array();
  for (std::int64_t i = 0; i < totalChunks && missing.size() < 50; ++i) {
    auto q = app.db.query("SELECT 1 FROM meeting_chunks WHERE meeting_id = ? AND idx = ?", id, i);
    if (!q.step()) missing.push_back(i);
  }
  if (!missing.empty())
    return sendError(res, 409, "missing_chunks", "Some chunks have not been uploaded",
                     Json{{"missing", missing}});
  const double seconds = duration.is_number() ? duration.get<double>() : 0.0;
  const std::int64_t ready = nowSeconds() + 5 + static_cast<std::int64_t>(seconds * 0.5);
  app.db.exec(
      "UPDATE meetings SET status = 'QUEUED', progress = 15, total_chunks = ?, duration_seconds = ?, "
      "file_size = ?, "
      "channel_layout = ?, estimated_ready_at = ? WHERE id = ?",
      totalChunks, duration.is_number() ? std::optional<double>(seconds) : std::nullopt,
      fileSize.is_number_integer() ? std::optional<std::int64_t>(fileSize.get<std::int64_t>()) : std::nullopt,
      layout.is_string() ? std::optional<std::string>(layout.get<std::string>()) : std::nullopt, ready, id);
  lock.unlock();
  if (app.worker) app.worker->wake();
  sendJson(res, 200, Json{{"meetingId", id}, {"status", "QUEUED"}, {"estimatedReadyAt", isoTime(ready)}});
}

void status(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  const std::string id = req.matches[1];
  auto lock = app.db.lock();
  expireStaleUploads(app);
  auto q = app.db.query(std::string("SELECT ") + kItemColumns + " FROM meetings WHERE id = ? AND user_id = ?",
                        id, user->userId);
  if (!q.step()) return sendError(res, 404, "not_found", "No such meeting");
  const Json item = itemFrom(q);
  Json out{{"meetingId", id}, {"status", item["status"]}, {"progress", item["progress"]}};
  for (const char* key : {"title", "durationSeconds", "detectedSpeakers", "error", "estimatedReadyAt"})
    if (item.contains(key) && !item[key].is_null()) out[key] = item[key];
  sendJson(res, 200, out);
}

void list(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  std::int64_t limit = 30;
  if (req.has_param("limit") &&
      (!parseIndex(req.get_param_value("limit"), limit) || limit < 1 || limit > 100))
    return sendError(res, 400, "invalid_input", "limit must be from 1 to 100", Json{{"field", "limit"}});
  std::int64_t cursor = INT64_MAX;
  if (req.has_param("cursor") && !req.get_param_value("cursor").empty()) {
    const std::string c = req.get_param_value("cursor");
    auto [ptr, ec] = std::from_chars(c.data(), c.data() + c.size(), cursor);
    if (ec != std::errc() || ptr != c.data() + c.size() || cursor < 1)
      return sendError(res, 400, "invalid_input", "Unknown cursor", Json{{"field", "cursor"}});
  }
  const std::string source = req.has_param("source") ? req.get_param_value("source") : "";
  if (!source.empty() && !validSource(source))
    return sendError(res, 400, "invalid_input", "source must be CALL, IN_PERSON or VOICE_NOTE",
                     Json{{"field", "source"}});
  auto lock = app.db.lock();
  expireStaleUploads(app);
  auto q = app.db.query(std::string("SELECT ") + kItemColumns +
                            " FROM meetings WHERE user_id = ? AND (? = '' OR source = ?) AND seq < ? "
                            "ORDER BY seq DESC LIMIT ?",
                        user->userId, source, source, cursor, limit + 1);
  Json meetings = Json::array();
  std::int64_t lastSeq = 0;
  bool more = false;
  while (q.step()) {
    if (static_cast<std::int64_t>(meetings.size()) == limit) {
      more = true;
      break;
    }
    meetings.push_back(itemFrom(q));
    lastSeq = q.i64(12);
  }
  sendJson(
      res, 200,
      Json{{"meetings", meetings}, {"nextCursor", more ? Json(std::to_string(lastSeq)) : Json(nullptr)}});
}

void detail(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  const std::string id = req.matches[1];
  auto lock = app.db.lock();
  expireStaleUploads(app);
  auto q =
      app.db.query(std::string("SELECT ") + kItemColumns +
                       ", content, content_deleted, finished_at FROM meetings WHERE id = ? AND user_id = ?",
                   id, user->userId);
  if (!q.step()) return sendError(res, 404, "not_found", "No such meeting");
  const bool stale = !q.isNull(15) && q.i64(15) + kContentLifetime <= nowSeconds();
  if (q.i64(14) != 0 || stale) {
    if (stale && q.i64(14) == 0)
      app.db.exec("UPDATE meetings SET content = NULL, content_deleted = 1 WHERE id = ?", id);
    return sendError(res, 410, "content_expired", "The content was delivered and deleted from the service");
  }
  Json out = itemFrom(q);
  const Json content = q.isNull(13) ? Json(nullptr) : Json::parse(q.text(13), nullptr, false);
  if (content.is_object())
    for (const auto& [key, value] : content.items()) out[key] = value;
  sendJson(res, 200, out);
}

void ack(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  const std::string id = req.matches[1];
  auto status = ownedStatus(app, *user, id, res);
  if (!status) return;
  if (*status != "DONE")
    return sendError(res, 409, "invalid_state", "Only a finished meeting can be acknowledged",
                     Json{{"status", *status}});
  auto lock = app.db.lock();
  app.db.exec("UPDATE meetings SET acked_at = ?, content = NULL, content_deleted = 1 WHERE id = ?",
              nowSeconds(), id);
  sendJson(res, 200, Json{{"meetingId", id}, {"acknowledged", true}});
}

void remove(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  const std::string id = req.matches[1];
  if (!ownedStatus(app, *user, id, res)) return;
  {
    auto lock = app.db.lock();
    app.db.exec("DELETE FROM meetings WHERE id = ?", id);
  }
  deleteMeetingAudio(app, id);
  sendNoContent(res);
}

// The longest prefix of `text` of at most `bytes` bytes that does not cut a UTF-8 character.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Moves a note to another day (`noteDate`) or renames a record (`title`); at least one must be given.
void patch(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  auto body = jsonBody(req, res);
  if (!body) return;
  const std::string id = req.matches[1];
  bool bad = false;
  const auto noteDate = optString(*body, "noteDate", bad);
  if (bad || (noteDate && !validDate(*noteDate)))
    return sendError(res, 400, "invalid_input", "noteDate must be YYYY-MM-DD", Json{{"field", "noteDate"}});
  const auto title = optString(*body, "title", bad);
  if (bad || (title && title->find_first_not_of(" \t\r\n") == std::string::npos))
    return sendError(res, 400, "invalid_input", "title must be a text that is not blank",
                     Json{{"field", "title"}});
  if (!noteDate && !title)
    return sendError(res, 400, "invalid_input", "Nothing to change: send noteDate or title",
                     Json{{"field", "noteDate"}});
  if (!ownedStatus(app, *user, id, res)) return;
  auto lock = app.db.lock();
  if (noteDate) app.db.exec("UPDATE meetings SET note_date = ? WHERE id = ?", *noteDate, id);
  if (title) app.db.exec("UPDATE meetings SET title = ? WHERE id = ?", utf8Prefix(*title, 200), id);
  auto q = app.db.query(std::string("SELECT ") + kItemColumns + " FROM meetings WHERE id = ?", id);
  q.step();
  sendJson(res, 200, itemFrom(q));
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Chat refusals are shown to the user as they are (the app shows the service's text for invalid_input),
// so they are written in Russian.
void chatInvalid(Response& res, const std::string& message, const char* field) {
  sendError(res, 400, "invalid_input", message, Json{{"field", field}});
}

// The conversation as the app sends it: {role: user|assistant, content} objects ending with the question.
bool validConversation(const Json& messages) {
  if (!messages.is_array() || messages.empty()) return false;
  for (const Json& m : messages) {
    if (!m.is_object() || !m.value("content", Json()).is_string()) return false;
    const Json role = m.value("role", Json());
    if (role != "user" && role != "assistant") return false;
  }
  return messages.back()["role"] == "user";
}

// Admits one more question of the user unless `perMinute` were admitted in the last 60 seconds; otherwise
// gives the whole seconds until the oldest of them leaves the window.
std::optional<std::int64_t> chatRetryAfter(App& app, std::int64_t userId) {
  const std::int64_t perMinute = app.chatLimit.perMinute.load();
  if (perMinute <= 0) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  const auto window = std::chrono::seconds(60);
  std::lock_guard lock(app.chatLimit.mutex);
  // Forget users whose questions have all left the window, so the table stays small.
  for (auto it = app.chatLimit.admitted.begin(); it != app.chatLimit.admitted.end();) {
    auto& times = it->second;
    while (!times.empty() && times.front() + window <= now) times.pop_front();
    it = times.empty() ? app.chatLimit.admitted.erase(it) : std::next(it);
  }
  auto& times = app.chatLimit.admitted[userId];
  if (static_cast<std::int64_t>(times.size()) >= perMinute) {
    const auto wait = std::chrono::ceil<std::chrono::seconds>(times.front() + window - now).count();
    return std::max<std::int64_t>(1, wait);
  }
  times.push_back(now);
  return std::nullopt;
}

// What an injected chat failure carries: only the members it was given, else the code's usual text.
Json chatFaultBody(const ChatFault& fault) {
  Json out = Json::object();
  if (fault.code) out["code"] = *fault.code;
  if (fault.message) {
    out["message"] = *fault.message;
  } else if (fault.code) {
    const std::string& code = *fault.code;
    out["message"] = code == "rate_limited" ? "Слишком много вопросов к чату, подождите минуту"
                     : code == "openai_unavailable" ? "Ответ получился пустым"
                     : code == "chat_timeout"       ? "Ответ не уложился во время"
                     : code == "invalid_input"      ? "Вопрос не удалось обработать"
                                                    : "Сбой чата (" + code + ")";
  }
  return out;
}

// Answers a question about a record from the transcript and summary the app sends; the answer is
// extractive (text_processing.h) and is streamed in pieces of a few words.
void chat(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  auto body = jsonBody(req, res);
  if (!body) return;
  bool bad = false;
  const std::string meetingId = optString(*body, "meetingId", bad).value_or("");
  if (bad || meetingId.empty()) return chatInvalid(res, "Не указана запись для чата", "meetingId");
  for (const char* field : {"transcript", "title", "summary"}) {
    optString(*body, field, bad);
    if (bad) return chatInvalid(res, std::string("Поле ") + field + " должно быть текстом", field);
  }
  const std::string transcript = optString(*body, "transcript", bad).value_or("");
  const std::string summary = optString(*body, "summary", bad).value_or("");
  const Json messages = body->value("messages", Json());
  if (!validConversation(messages)) return chatInvalid(res, "Неверный формат переписки", "messages");
  const std::string question = messages.back()["content"].get<std::string>();
  if (blank(question)) return chatInvalid(res, "Вопрос пустой", "messages");

  if (const auto wait = chatRetryAfter(app, user->userId)) {
    res.set_header("Retry-After", std::to_string(*wait));
    return sendError(res, 429, "rate_limited", "Слишком много вопросов к чату, подождите минуту",
                     Json{{"retryAfterSeconds", *wait}});
  }
  const auto fault = app.faults.takeChatFault();
  if (fault && fault->status != 0) return sendJson(res, fault->status, chatFaultBody(*fault));

  sendEventStream(app, res, [&app, transcript, summary, question, fault](const EmitEvent& emit) {
    const auto fail = [&emit](const char* code, const char* message) {
      emit("error", Json{{"code", code}, {"message", message}});
    };
    std::string answer;
    if (!fault || fault->afterChunks > 0) {
      if (blank(transcript) && blank(summary)) return fail("invalid_input", "Нет транскрипта для чата");
      try {
        answer = chatAnswer(transcript, summary, question);
      } catch (const std::exception& e) {
        logLine(std::string("[chat] answering failed: ") + e.what());
        return fail("internal_error", "Не удалось составить ответ");
      }
      if (blank(answer)) return fail("openai_unavailable", "Ответ получился пустым");
    }
    std::int64_t sent = 0;
    for (const std::string& piece : streamPieces(answer)) {
      if (fault && sent >= fault->afterChunks) break;
      if (const auto pause = app.faults.chatPieceDelayMs.load(); pause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      if (!emit("chunk", Json{{"delta", piece}})) return;
      ++sent;
    }
    if (fault) {
      emit("error", chatFaultBody(*fault));
      return;
    }
    emit("done", Json{{"text", answer}});
  });
}

}  // namespace

void addMeetingRoutes(App& app, httplib::Server& server) {
  using H = std::function<void(App&, const Request&, Response&)>;
  auto bind = [&app](H h) { return [&app, h](const Request& req, Response& res) { h(app, req, res); }; };
  server.Post("/v1/meeting/initiate", bind(initiate));
  server.Post("/v1/meeting/chat", bind(chat));
  server.Get("/v1/meeting", bind(list));
  server.Post(route("/chunk"), bind(uploadChunk));
  server.Post(route("/finalize"), bind(finalize));
  server.Get(route("/status"), bind(status));
  server.Post(route("/ack"), bind(ack));
  server.Get(route(""), bind(detail));
  server.Delete(route(""), bind(remove));
  server.Patch(route(""), bind(patch));
}

}  // namespace vocadra::service
