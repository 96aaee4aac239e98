#include "http/http_util.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "auth/crypto.h"
#include "meetings/meeting_store.h"

namespace vocadra::service {

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string isoTime(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message,
               const Json& details) {
  Json body{{"code", code}, {"message", message}};
  if (!details.is_null()) body["details"] = details;
  sendJson(res, status, body);
}

void sendRateLimited(httplib::Response& res, std::int64_t retryAfterSeconds, const std::string& message) {
  res.set_header("Retry-After", std::to_string(retryAfterSeconds));
  sendError(res, 429, "rate_limited", message, Json{{"retryAfterSeconds", retryAfterSeconds}});
}

void sendNoContent(httplib::Response& res) {
  res.status = 204;
  res.body.clear();
}

std::size_t bodyLimitFor(const std::string& method, const std::string& path) {
  if (method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE")
    return kDefaultBodyBytes;
  const auto startsWith = [&](std::string_view prefix) {
    return path.compare(0, prefix.size(), prefix) == 0;
  };
  const auto endsWith = [&](std::string_view suffix) {
    return path.size() >= suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (path == "/v1/dictate") return kDictationBodyBytes;
  if (path == "/v1/meeting/chat") return kChatBodyBytes;
  // A chunk of at most maxChunkSize bytes and its multipart framing.
  if (startsWith("/v1/meeting/") && endsWith("/chunk")) return kMaxChunkSize + 64 * 1024;
  if (path == "/v1/integrations/asana/tasks") return kTaskBodyBytes;
  if (startsWith("/v1/test/")) return kTestBodyBytes;
  return kDefaultBodyBytes;
}

JsonShape jsonShape(std::string_view text) {
  JsonShape shape;
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      shape.depth = std::max(shape.depth, ++depth);
      ++shape.valueBound;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',') {
      ++shape.valueBound;
    }
  }
  return shape;
}

std::optional<Json> jsonBody(const httplib::Request& req, httplib::Response& res) {
  const JsonShape shape = jsonShape(req.body);
  if (shape.depth > kMaxJsonDepth) {
    sendError(res, 400, "invalid_input", "The request body nests too deeply");
    return std::nullopt;
  }
  if (shape.valueBound > kMaxJsonValues) {
    sendError(res, 400, "invalid_input",
              "The request body holds too many values (at most " + std::to_string(kMaxJsonValues) + ")");
    return std::nullopt;
  }
  Json body = Json::parse(req.body, nullptr, false);
  if (req.body.empty()) body = Json::object();
  if (body.is_discarded() || !body.is_object()) {
    sendError(res, 400, "invalid_input", "The request body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

std::optional<std::string> optString(const Json& body, const char* key, bool& bad) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<bool> optBool(const Json& body, const char* key, bool& bad) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<bool>();
}

std::string serviceOrigin(const App& app) {
  return app.publicOrigin;
}

std::optional<AuthUser> requireUser(App& app, const httplib::Request& req, httplib::Response& res) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) {
    sendError(res, 401, "unauthorized", "Sign-in required");
    return std::nullopt;
  }
  const std::string hash = secretHash(std::string_view(header).substr(prefix.size()));
  auto lock = app.db.lock();
  auto q = app.db.query(
      "SELECT s.id, s.user_id, u.email FROM sessions s JOIN users u ON u.id = s.user_id "
      "WHERE s.access_hash = ? AND s.access_expires > ?",
      hash, nowSeconds());
  if (!q.step()) {
    sendError(res, 401, "unauthorized", "The access token is missing, expired or revoked");
    return std::nullopt;
  }
  AuthUser user{q.i64(1), q.i64(0), q.text(2)};
  const std::string hw = req.get_header_value("X-Hw");
  if (!hw.empty())
    app.db.exec("UPDATE sessions SET hw_hash = ?, last_seen_at = ? WHERE id = ?", hw.substr(0, 200),
                nowSeconds(), user.sessionId);
  return user;
}

namespace {

// Writes through a sink, cutting the output into pieces and dropping the connection after the configured
// number of bytes.
class FaultyWriter {
 public:
  FaultyWriter(App& app, httplib::DataSink& sink)
      : sink_(sink),
        piece_(static_cast<std::size_t>(app.faults.ssePieceBytes.load())),
        dropAfter_(app.faults.dropAfterBytes.load()) {}

  bool write(std::string_view bytes) {
    if (dropped_) return false;
    if (dropAfter_ > 0 && written_ + static_cast<std::int64_t>(bytes.size()) > dropAfter_) {
      bytes = bytes.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(0, dropAfter_ - written_)));
      dropped_ = true;
    }
    const std::size_t step = piece_ > 0 ? piece_ : std::max<std::size_t>(bytes.size(), 1);
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      const std::size_t n = std::min(step, bytes.size() - at);
      if (!sink_.write(bytes.data() + at, n)) return false;
      written_ += static_cast<std::int64_t>(n);
      if (piece_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return !dropped_;
  }
  bool dropped() const { return dropped_; }

 private:
  httplib::DataSink& sink_;
  std::size_t piece_;
  std::int64_t dropAfter_;
  std::int64_t written_ = 0;
  bool dropped_ = false;
};

}  // namespace

void sendEventStream(App& app, httplib::Response& res, std::function<void(const EmitEvent&)> produce) {
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider("text/event-stream", [&app, produce = std::move(produce)](
                                                            std::size_t, httplib::DataSink& sink) {
    FaultyWriter writer(app, sink);
    bool alive = true;
    const EmitEvent emit = [&](const std::string& event, const Json& data) {
      if (!alive) return false;
      const std::string block =
          "event: " + event + "\ndata: " + data.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
      alive = writer.write(block);
      return alive;
    };
    produce(emit);
    if (writer.dropped() || !alive) return false;  // closes the connection without the final chunk
    sink.done();
    return true;
  });
}

}  // namespace vocadra::service
