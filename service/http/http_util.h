#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "dictation/text_processing.h"

namespace vocadra::service {

std::int64_t nowSeconds();
std::string isoTime(std::int64_t unixSeconds);  // 2026-12-01T10:00:00Z

void sendJson(httplib::Response& res, int status, const Json& body);
// The error body every failure uses: {code, message, details?}.
void sendError(httplib::Response& res, int status, const std::string& code, const std::string& message,
               const Json& details = Json());
// 429 rate_limited with Retry-After and details.retryAfterSeconds.
void sendRateLimited(httplib::Response& res, std::int64_t retryAfterSeconds, const std::string& message);
void sendNoContent(httplib::Response& res);

// Request body limits, in bytes on the wire, checked before a body is read: what each endpoint needs, and
// kDefaultBodyBytes for every other (JSON and form) request.
inline constexpr std::size_t kDefaultBodyBytes = 64 * 1024;
inline constexpr std::size_t kDictationBodyBytes = 64 * 1024 * 1024;
// Carries a whole meeting's transcript: one of 4 hours, the longest accepted by default, is under 1 MB as
// the app writes it, even in Russian spoken fast.
inline constexpr std::size_t kChatBodyBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kTaskBodyBytes = 1024 * 1024;      // up to 100 tasks
inline constexpr std::size_t kTestBodyBytes = 4 * 1024 * 1024;  // queued transcripts (test mode)
std::size_t bodyLimitFor(const std::string& method, const std::string& path);

// JSON request bodies nest at most this deep and hold at most this many values; others are refused before
// they are parsed. A parsed value takes some 80 bytes however short its text ("{}," is three), and the
// largest real body, a chat with a long conversation, holds a few thousand.
inline constexpr int kMaxJsonDepth = 32;
inline constexpr std::size_t kMaxJsonValues = 20000;
// What a JSON text's brackets and commas outside strings say of it, read without parsing it: how deep its
// arrays and objects nest, and at least as many as its values (its arrays and objects and the commas,
// plus one).
struct JsonShape {
  int depth = 0;
  std::size_t valueBound = 1;
};
JsonShape jsonShape(std::string_view text);

// The request body as a JSON object; otherwise answers 400 invalid_input and gives nothing.
std::optional<Json> jsonBody(const httplib::Request& req, httplib::Response& res);

// Optional typed members of a JSON object: nothing when absent or null; `bad` set when of another type.
std::optional<std::string> optString(const Json& body, const char* key, bool& bad);
std::optional<bool> optBool(const Json& body, const char* key, bool& bad);

// Where clients reach this service, for the addresses it hands out: --public-origin, else the listen
// address. Never the request's Host header, which whoever sends the request chooses.
std::string serviceOrigin(const App& app);

struct AuthUser {
  std::int64_t userId = 0;
  std::int64_t sessionId = 0;
  std::string email;
};
// The user of the request's bearer token; otherwise answers 401 unauthorized and gives nothing. Stores the
// X-Hw header, when sent, with the session.
std::optional<AuthUser> requireUser(App& app, const httplib::Request& req, httplib::Response& res);

// Sends a server-sent event stream. `produce` is called once, on the connection's thread, with an emit
// function; emit returns false when the client has gone (or a fault dropped it) and the producer should
// stop. The --sse-piece and --drop-after faults apply here.
using EmitEvent = std::function<bool(const std::string& event, const Json& data)>;
void sendEventStream(App& app, httplib::Response& res, std::function<void(const EmitEvent&)> produce);

}  // namespace vocadra::service
