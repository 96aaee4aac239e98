#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vocadra::net {

// One part of a multipart/form-data body. A part with a file name is a file field, one without is a text
// field. The content is a view: the caller keeps the bytes alive until send() returns, so a chunk of a long
// recording is streamed straight from the recording's own memory.
struct MultipartPart {
  std::string name;
  std::string fileName;     // empty: a text field
  std::string contentType;  // empty: none sent
  std::string_view content;
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::vector<MultipartPart> parts;                          // sent in this order; none: no body
};

// Why a request could not be completed. The flags say where it went wrong, so callers (and the people who
// read their logs) can tell a dead server from a slow one from a broken answer.
struct HttpError {
  std::string message;              // the client's own summary
  std::vector<std::string> causes;  // what lies beneath, from the outermost inward
  bool connect = false;             // while connecting
  bool timeout = false;             // the client's own deadline or a lower layer's
  bool request = false;             // while building or sending the request
  bool body = false;                // while reading or writing a body
  bool status = false;              // an error status (the client itself never turns statuses into errors)
  bool decode = false;              // the response could not be decoded

  // One line for people: the message followed by ": cause" for each cause.
  std::string text() const {
    std::string out = message;
    for (const std::string& cause : causes) out += ": " + cause;
    return out;
  }
};

struct HttpResult {
  int status = 0;  // 0 when no response arrived
  // Set when the exchange failed; a status already delivered to the handler stays valid.
  std::optional<HttpError> error;
  bool stopped = false;  // the handler asked to stop reading; not an error

  bool ok() const { return !error; }
};

// How a response reaches the caller while it arrives: first the final status (interim 1xx answers are not
// shown), then the body piece by piece. Either callback returns false to stop reading; the connection is
// then dropped and the result says `stopped`.
struct HttpResponseHandler {
  std::function<bool(int status)> onStatus;
  std::function<bool(std::string_view piece)> onBody;
  // Optional: each header of the final response (name as sent, value without surrounding blanks), all of
  // them before onStatus. Headers of interim 1xx answers are not shown.
  std::function<void(std::string_view name, std::string_view value)> onHeader;
  // Optional: the body bytes sent and received so far, called often while they move and about once a
  // second while nothing does (so a caller waiting on a stuck server still gets to say stop). Returning
  // false drops the connection at once; the result then says `stopped`.
  std::function<bool(std::uint64_t sent, std::uint64_t received)> onProgress;
};

// One client per task. Not safe for concurrent use: requests go one after another.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResult send(const HttpRequest& request, const HttpResponseHandler& handler) = 0;
};

struct HttpClientOptions {
  std::chrono::milliseconds connectTimeout{0};  // 0: the library's default
  std::chrono::milliseconds requestTimeout{0};  // the whole exchange; 0: none
  std::chrono::seconds tcpKeepAlive{0};         // idle time and probe interval; 0: off
  // Not one byte sent or received for this long (a peer that stopped answering without closing): the
  // exchange fails as timed out. Checked about once a second. 0: no limit.
  std::chrono::milliseconds idleTimeout{0};
  bool reuseConnections = true;  // false: a fresh connection per request, closed after it
};

// A client, or the text of why one could not be made.
using HttpClientOrError = std::variant<std::unique_ptr<HttpClient>, std::string>;
using HttpClientFactory = std::function<HttpClientOrError(const HttpClientOptions&)>;

// The libcurl client.
HttpClientOrError makeCurlHttpClient(const HttpClientOptions& options);

}  // namespace vocadra::net
