#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "net/http_client.h"

namespace vocadra::net {
namespace {

// libcurl wants its global set-up done once, before the first handle, and never undone while handles may
// still exist; a process-long static does both.
bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool isHeaderNameChar(unsigned char c) {
  // RFC 9110 token characters.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A header value with a line break would let a token or an id write headers of its own into the request;
// libcurl sends whatever it is given, so the check is ours.
std::optional<std::string> invalidHeader(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return isHeaderNameChar(c); }))
      return "invalid header name `" + name + "`";
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return "invalid value for header `" + name + "`";
  }
  return std::nullopt;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads one part's bytes into libcurl's upload buffer, so a chunk goes from the recording to the socket
// without a copy of its own.
struct PartCursor {
  std::string_view content;
  std::size_t at = 0;
  bool* started = nullptr;
  std::size_t* unsent = nullptr;  // of all parts together, to tell a failure inside the body from one before
};

std::size_t readPart(char* buffer, std::size_t size, std::size_t items, void* arg) {
  auto* cursor = static_cast<PartCursor*>(arg);
  *cursor->started = true;
  const std::size_t n = std::min(size * items, cursor->content.size() - cursor->at);
  std::memcpy(buffer, cursor->content.data() + cursor->at, n);
  cursor->at += n;
  *cursor->unsent -= n;
  return n;
}

// libcurl rewinds a body when it has to send it again (a reused connection that turned out dead).
int seekPart(void* arg, curl_off_t offset, int origin) {
  auto* cursor = static_cast<PartCursor*>(arg);
  curl_off_t base = 0;
  if (origin == SEEK_CUR) base = static_cast<curl_off_t>(cursor->at);
  if (origin == SEEK_END) base = static_cast<curl_off_t>(cursor->content.size());
  const curl_off_t target = base + offset;
  if (target < 0 || target > static_cast<curl_off_t>(cursor->content.size())) return CURL_SEEKFUNC_FAIL;
  *cursor->unsent += cursor->at;
  cursor->at = static_cast<std::size_t>(target);
  *cursor->unsent -= cursor->at;
  return CURL_SEEKFUNC_OK;
}

// What one transfer learnt while it ran; the callbacks write it, send() reads it afterwards.
struct Exchange {
  CURL* easy = nullptr;
  const HttpResponseHandler* handler = nullptr;
  bool connected = false;
  bool statusDelivered = false;
  int status = 0;
  bool stopped = false;
  bool uploadStarted = false;
  std::size_t unsent = 0;
  // For the idle limit: when a byte last moved either way, and how many had moved by then.
  std::chrono::milliseconds idleLimit{0};
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  curl_off_t lastSent = 0;
  curl_off_t lastReceived = 0;
  bool idledOut = false;

  void touch() { lastActivity = std::chrono::steady_clock::now(); }

  // One "Name: value" line of the answer being read. libcurl calls back with every block it sees (1xx
  // answers included), the status line and trailers; only the final answer's header lines are passed on.
  void deliverHeader(std::string_view line) {
    if (statusDelivered) return;  // trailers after a chunked body
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200 && code != 101) return;
    if (line.starts_with("HTTP/")) return;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
    handler->onHeader(line.substr(0, colon), value);
  }

  // Returns false when the handler wants no more.
  bool deliverStatus() {
    if (statusDelivered) return true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    statusDelivered = true;
    status = static_cast<int>(code);
    if (handler->onStatus && !handler->onStatus(status)) stopped = true;
    return !stopped;
  }
};

#if LIBCURL_VERSION_NUM >= 0x075000
int onConnected(void* arg, char*, char*, int, int) {
  static_cast<Exchange*>(arg)->connected = true;
  return CURL_PREREQFUNC_OK;
}
#endif

std::size_t onHeader(char* data, std::size_t size, std::size_t items, void* arg) {
  auto* exchange = static_cast<Exchange*>(arg);
  exchange->touch();
  const std::size_t n = size * items;
  const std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") {
    if (exchange->handler->onHeader) exchange->deliverHeader(line);
    return n;
  }
  // The blank line ends a header block. A 100 Continue block comes before the real answer; a 101 is final.
  long code = 0;
  curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200 && code != 101) return n;
  return exchange->deliverStatus() ? n : 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t items, void* arg) {
  auto* exchange = static_cast<Exchange*>(arg);
  exchange->touch();
  const std::size_t n = size * items;
  if (!exchange->deliverStatus()) return 0;
  if (exchange->handler->onBody && !exchange->handler->onBody(std::string_view(data, n))) {
    exchange->stopped = true;
    return 0;
  }
  return n;
}

// libcurl calls this while bytes move and about once a second while none do; non-zero ends the transfer
// with CURLE_ABORTED_BY_CALLBACK.
int onTransferInfo(void* arg, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* exchange = static_cast<Exchange*>(arg);
  if (sent != exchange->lastSent || received != exchange->lastReceived) {
    exchange->lastSent = sent;
    exchange->lastReceived = received;
    exchange->touch();
  }
  if (exchange->idleLimit.count() > 0 &&
      std::chrono::steady_clock::now() - exchange->lastActivity >= exchange->idleLimit) {
    exchange->idledOut = true;
    return 1;
  }
  const auto& progress = exchange->handler->onProgress;
  if (progress && !progress(static_cast<std::uint64_t>(sent), static_cast<std::uint64_t>(received))) {
    exchange->stopped = true;
    return 1;
  }
  return 0;
}

std::string spokenDuration(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
  return std::to_string(span.count()) + " ms";
}

bool isBuildError(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_UNKNOWN_OPTION:
      return true;
    default:
      return false;
  }
}

bool isConnectError(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(CURL* easy, const HttpClientOptions& options) : easy_(easy), options_(options) {}
  ~CurlHttpClient() override { curl_easy_cleanup(easy_); }
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  HttpResult send(const HttpRequest& request, const HttpResponseHandler& handler) override;

 private:
  HttpResult buildFailure(const HttpRequest& request, std::string cause) const {
    HttpResult result;
    result.error = HttpError{"error building request for url (" + request.url + ")", {std::move(cause)}};
    result.error->request = true;
    return result;
  }

  void setConnectionOptions(const std::string& url);
  void watch(Exchange& exchange);
  curl_slist* setHeaders(const HttpRequest& request);
  curl_mime* setBody(const HttpRequest& request, Exchange& exchange, std::vector<PartCursor>& cursors);
  HttpError failureOf(CURLcode rc, const HttpRequest& request, Exchange& exchange, long osErrno) const;

  CURL* easy_;
  HttpClientOptions options_;
  char errorText_[CURL_ERROR_SIZE] = {};
};

HttpResult CurlHttpClient::send(const HttpRequest& request, const HttpResponseHandler& handler) {
  if (auto bad = invalidHeader(request.headers)) return buildFailure(request, std::move(*bad));

  // Connections and resolved names live on in the handle between requests; options do not.
  curl_easy_reset(easy_);
  errorText_[0] = '\0';
  Exchange exchange{easy_, &handler};
  setConnectionOptions(request.url);
  watch(exchange);
  curl_slist* headers = setHeaders(request);
  std::vector<PartCursor> cursors(request.parts.size());
  curl_mime* mime = setBody(request, exchange, cursors);

  const CURLcode rc = curl_easy_perform(easy_);
  long osErrno = 0;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy_, CURLOPT_MIMEPOST, nullptr);
  curl_slist_free_all(headers);
  curl_mime_free(mime);

  HttpResult result;
  if (rc == CURLE_OK) exchange.deliverStatus();  // a response without a body still has a status
  result.status = exchange.statusDelivered ? exchange.status : 0;
  if (rc == CURLE_OK) return result;
  if ((rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK) && exchange.stopped) {
    result.stopped = true;
    return result;
  }
  result.error = failureOf(rc, request, exchange, osErrno);
  return result;
}

void CurlHttpClient::setConnectionOptions(const std::string& url) {
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: we run on worker threads
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
  if (options_.connectTimeout.count() > 0)
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
  if (options_.requestTimeout.count() > 0)
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.requestTimeout.count()));
  if (options_.tcpKeepAlive.count() > 0) {
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.tcpKeepAlive.count()));
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.tcpKeepAlive.count()));
  }
  if (!options_.reuseConnections) {
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
  }
}

// The callbacks that tell `exchange` what happens while the transfer runs.
void CurlHttpClient::watch(Exchange& exchange) {
#if LIBCURL_VERSION_NUM >= 0x075000
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, onConnected);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, &exchange);
#endif
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &exchange);
  exchange.idleLimit = options_.idleTimeout;
  if (exchange.idleLimit.count() > 0 || exchange.handler->onProgress) {
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
  }
}

// The list the handle sends until the transfer is over; the caller frees it then.
curl_slist* CurlHttpClient::setHeaders(const HttpRequest& request) {
  curl_slist* headers = nullptr;
  bool expectGiven = false;
  for (const auto& [name, value] : request.headers) {
    expectGiven = expectGiven || sameName(name, "Expect");
    // "Name:" would remove a header in libcurl's syntax; "Name;" is how an empty value is sent.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // libcurl would hold back bodies above 1 MiB for a "100 Continue" that some servers and proxies never
  // send, costing a second per chunk; the answer comes after the body either way.
  if (!expectGiven) headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
  return headers;
}

// The method and the multipart body, read from the request's own bytes through `cursors` (one per part).
// The form, when there is one, is the caller's to free after the transfer.
curl_mime* CurlHttpClient::setBody(const HttpRequest& request, Exchange& exchange,
                                   std::vector<PartCursor>& cursors) {
  curl_mime* mime = nullptr;
  if (!request.parts.empty()) {
    mime = curl_mime_init(easy_);
    for (std::size_t i = 0; i < request.parts.size(); ++i) {
      const MultipartPart& spec = request.parts[i];
      exchange.unsent += spec.content.size();
      cursors[i] = PartCursor{spec.content, 0, &exchange.uploadStarted, &exchange.unsent};
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, spec.name.c_str());
      curl_mime_data_cb(part, static_cast<curl_off_t>(spec.content.size()), readPart, seekPart, nullptr,
                        &cursors[i]);
      if (!spec.fileName.empty()) curl_mime_filename(part, spec.fileName.c_str());
      if (!spec.contentType.empty()) curl_mime_type(part, spec.contentType.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_MIMEPOST, mime);
  } else if (request.method == "POST") {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, 0L);
  } else if (request.method == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  }
  if (request.method != "POST" && !(request.method == "GET" && request.parts.empty()))
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  return mime;
}

// What went wrong with a transfer that failed (not one the handler stopped), in the words and flags callers
// tell failures apart by.
HttpError CurlHttpClient::failureOf(CURLcode rc, const HttpRequest& request, Exchange& exchange,
                                    long osErrno) const {
  HttpError error;
  const bool built = !isBuildError(rc);
  if (!built) {
    error.message = "error building request for url (" + request.url + ")";
  } else if (exchange.statusDelivered) {
    error.message = "error reading the response body from url (" + request.url + ")";
  } else {
    error.message = "error sending request for url (" + request.url + ")";
  }
  const bool idledOut = rc == CURLE_ABORTED_BY_CALLBACK && exchange.idledOut;
  const std::string detail = idledOut ? "no data sent or received for " + spokenDuration(exchange.idleLimit)
                                      : std::string(errorText_);
  const std::string summary = idledOut ? "Timeout was reached" : curl_easy_strerror(rc);
  if (!detail.empty()) error.causes.push_back(detail);
  if (detail.find(summary) == std::string::npos) error.causes.push_back(summary);
  // The handle keeps the last system error of any earlier request too; it is news only for socket failures.
  const bool socketFailure = rc == CURLE_COULDNT_CONNECT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR;
  if (socketFailure && osErrno != 0)
    error.causes.push_back(std::system_category().message(static_cast<int>(osErrno)) + " (os error " +
                           std::to_string(osErrno) + ")");

  error.timeout = rc == CURLE_OPERATION_TIMEDOUT || idledOut;
#if LIBCURL_VERSION_NUM < 0x075000
  // Without the pre-request callback, a connection that was made has a connect time.
  curl_off_t connectTime = 0;
  curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connectTime);
  exchange.connected = connectTime > 0;
#endif
  error.connect = built && !exchange.connected && (isConnectError(rc) || error.timeout);
  error.request = !exchange.statusDelivered;
  error.body = exchange.statusDelivered || (exchange.uploadStarted && exchange.unsent > 0);
  error.status = rc == CURLE_HTTP_RETURNED_ERROR;
  error.decode = rc == CURLE_BAD_CONTENT_ENCODING || rc == CURLE_WEIRD_SERVER_REPLY;
  return error;
}

}  // namespace

HttpClientOrError makeCurlHttpClient(const HttpClientOptions& options) {
  if (!curlReady()) return std::string("cannot create the HTTP client: libcurl failed to initialise");
  CURL* easy = curl_easy_init();
  if (!easy) return std::string("cannot create the HTTP client: libcurl gave no handle");
  return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>(easy, options));
}

}  // namespace vocadra::net
