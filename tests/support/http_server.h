#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks, scripted per request. It records what it
// received exactly as sent (header lines in their order, multipart parts in theirs), which a library
// server does not keep, and it can misbehave on purpose: answer late, write a body in pieces cut at chosen
// bytes, hang up in the middle of a body or without answering at all.
//
// Each connection is served on a thread of its own; the handler may be called from several at once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vocadra::testing {

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct ReceivedPart {
  std::string name;
  std::optional<std::string> fileName;
  std::optional<std::string> contentType;
  std::string content;
};

struct ReceivedRequest {
  int connection = 0;  // the connection it came on, counted from 1
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  std::vector<ReceivedPart> parts;  // when the body is multipart/form-data

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (equalsIgnoringCase(n, name)) return v;
    return std::nullopt;
  }
  std::vector<std::string> headerNames() const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) out.push_back(n);
    return out;
  }
  const ReceivedPart* part(std::string_view name) const {
    for (const ReceivedPart& p : parts)
      if (p.name == name) return &p;
    return nullptr;
  }
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
  std::vector<std::size_t> cuts;         // write the body in pieces cut at these offsets (ascending)
  std::optional<std::size_t> dropAfter;  // announce the whole body, send this many bytes of it, hang up
  bool noAnswer = false;                 // read the request, then hang up without a word
  bool interimContinue = false;          // an unasked-for "100 Continue" before the answer
  std::chrono::milliseconds delay{0};    // before answering; cut short when the server stops
  std::function<void()> beforeBody;      // runs between the head and the body

  static Reply of(int status, std::string body = {}) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
};

class TestHttpServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  // With `keepAlive` a connection serves request after request; without, every answer closes it.
  explicit TestHttpServer(bool keepAlive = false) : keepAlive_(keepAlive) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener_);
      throw std::runtime_error("bind/listen: " + std::string(std::strerror(errno)));
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~TestHttpServer() { stop(); }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Replaces the script. Without a handler, queued replies are used in order, then 200 with no body.
  void setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void enqueue(Reply reply) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
  }
  // On: every connection is dropped as soon as a request's head has arrived, its body unread.
  void setHangUpAfterHead(bool on) {
    std::lock_guard lock(mutex_);
    hangUpAfterHead_ = on;
  }
  // Reads requests at most `bytes` at a time with a pause after each read, like a slow uplink: the client's
  // upload then takes its time. 0 bytes: as fast as they come.
  void setReadPace(std::size_t bytes, std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    paceBytes_ = bytes;
    pacePause_ = pause;
  }
  // Off: requests are still parsed and handed to the handler, but not kept (a benchmark's 100 MB).
  void setRecording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connectionCount_;
  }

  // Waits until clients have closed every connection; false if some stay open for `bound`.
  bool waitUntilNoConnectionIsOpen(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, bound, [&] { return open_.empty(); });
  }

  // Closes the port and every open connection and waits for their threads. The port then refuses.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      for (const auto& [id, fd] : open_) ::shutdown(fd, SHUT_RDWR);
    }
    wake_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // each piece leaves when written
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      const int id = ++connectionCount_;
      open_[id] = fd;
      workers_.emplace_back([this, fd, id] { serve(fd, id); });
    }
  }

  void serve(int fd, int id) {
    std::string buffer;
    for (;;) {
      ReceivedRequest request;
      request.connection = id;
      if (!readRequest(fd, buffer, request)) break;
      Handler handler;
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        if (recording_) received_.push_back(request);
        if (handler_) {
          handler = handler_;
        } else if (!queue_.empty()) {
          reply = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (handler) {  // called unlocked: it may block, or call back into the code under test
        try {
          reply = handler(request);
        } catch (const std::exception& e) {
          reply = Reply::of(599, std::string("test handler threw: ") + e.what());
        }
      }
      if (!answer(fd, reply) || !keepAlive_) break;
    }
    std::lock_guard lock(mutex_);
    open_.erase(id);
    ::close(fd);
    wake_.notify_all();
  }

  bool fill(int fd, std::string& buffer) {
    char chunk[256 * 1024];
    std::size_t most = sizeof chunk;
    std::chrono::milliseconds pause{0};
    {
      std::lock_guard lock(mutex_);
      if (paceBytes_ > 0) {
        most = std::min(most, paceBytes_);
        pause = pacePause_;
      }
    }
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, most, 0);
      if (n > 0) {
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Takes one request off the connection; whatever follows it stays in `buffer`.
  bool readRequest(int fd, std::string& buffer, ReceivedRequest& request) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!fill(fd, buffer)) return false;
    std::string_view head(buffer.data(), headEnd);
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t space1 = requestLine.find(' ');
    const std::size_t space2 = requestLine.find(' ', space1 + 1);
    request.method = requestLine.substr(0, space1);
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    head.remove_prefix(lineEnd == std::string_view::npos ? head.size() : lineEnd + 2);
    while (!head.empty()) {
      const std::size_t end = head.find("\r\n");
      const std::string_view line = head.substr(0, end);
      head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
      const std::size_t colon = line.find(':');
      std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    buffer.erase(0, headEnd + 4);
    {
      std::lock_guard lock(mutex_);
      if (hangUpAfterHead_) return false;
    }

    const auto expect = request.header("Expect");
    if (expect && equalsIgnoringCase(*expect, "100-continue") &&
        !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
      return false;

    const auto chunked = request.header("Transfer-Encoding");
    if (chunked && equalsIgnoringCase(*chunked, "chunked")) {
      for (;;) {
        std::size_t eol;
        while ((eol = buffer.find("\r\n")) == std::string::npos)
          if (!fill(fd, buffer)) return false;
        const std::size_t size = std::stoul(buffer.substr(0, eol), nullptr, 16);
        while (buffer.size() < eol + 2 + size + 2)
          if (!fill(fd, buffer)) return false;
        request.body.append(buffer, eol + 2, size);
        buffer.erase(0, eol + 2 + size + 2);
        if (size == 0) break;  // no trailers from the clients we test
      }
    } else if (const auto length = request.header("Content-Length")) {
      const std::size_t size = std::stoul(*length);
      while (buffer.size() < size)
        if (!fill(fd, buffer)) return false;
      request.body.assign(buffer, 0, size);
      buffer.erase(0, size);
    }
    parseMultipart(request);
    return true;
  }

  static std::string_view parameter(std::string_view header, std::string_view key) {
    // Looks for `key="value"` or `key=value` among the ;-separated parameters.
    std::size_t at = 0;
    while ((at = header.find(';', at)) != std::string_view::npos) {
      std::string_view rest = header.substr(++at);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (!rest.starts_with(key) || rest.substr(key.size(), 1) != "=") continue;
      rest.remove_prefix(key.size() + 1);
      if (rest.starts_with('"')) return rest.substr(1, rest.find('"', 1) - 1);
      return rest.substr(0, rest.find(';'));
    }
    return {};
  }

  static void parseMultipart(ReceivedRequest& request) {
    const auto type = request.header("Content-Type");
    if (!type || !type->starts_with("multipart/form-data")) return;
    const std::string delimiter = "--" + std::string(parameter(*type, "boundary"));
    const std::string_view body = request.body;
    std::size_t at = body.find(delimiter);
    while (at != std::string_view::npos) {
      at += delimiter.size();
      if (body.substr(at, 2) == "--") return;  // closing delimiter
      at += 2;                                 // CRLF
      const std::size_t headEnd = body.find("\r\n\r\n", at);
      if (headEnd == std::string_view::npos) return;
      ReceivedPart part;
      std::string_view head = body.substr(at, headEnd - at);
      while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (equalsIgnoringCase(name, "Content-Disposition")) {
          part.name = parameter(value, "name");
          if (value.find("filename=") != std::string_view::npos) part.fileName = parameter(value, "filename");
        } else if (equalsIgnoringCase(name, "Content-Type")) {
          part.contentType = std::string(value);
        }
      }
      const std::size_t contentStart = headEnd + 4;
      const std::size_t next = body.find("\r\n" + delimiter, contentStart);
      if (next == std::string_view::npos) return;
      part.content = body.substr(contentStart, next - contentStart);
      request.parts.push_back(std::move(part));
      at = next + 2;
    }
  }

  static const char* reason(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 401:
        return "Unauthorized";
      case 403:
        return "Forbidden";
      case 404:
        return "Not Found";
      case 409:
        return "Conflict";
      case 500:
        return "Internal Server Error";
      case 503:
        return "Service Unavailable";
      default:
        return "Status";
    }
  }

  bool answer(int fd, const Reply& reply) {
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, reply.delay, [&] { return stopping_; });
      if (stopping_) return false;
    }
    if (reply.noAnswer) return false;
    std::string head;
    if (reply.interimContinue) head += "HTTP/1.1 100 Continue\r\n\r\n";
    head += "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!keepAlive_) head += "Connection: close\r\n";
    head += "\r\n";
    if (!sendAll(fd, head)) return false;
    if (reply.beforeBody) reply.beforeBody();

    const std::string_view body = reply.body;
    if (reply.dropAfter) {
      sendAll(fd, body.substr(0, *reply.dropAfter));
      ::shutdown(fd, SHUT_RDWR);
      return false;
    }
    std::size_t from = 0;
    for (const std::size_t cut : reply.cuts) {
      if (!sendAll(fd, body.substr(from, cut - from))) return false;
      from = cut;
      // Lets the piece reach the client on its own; the tests do not depend on it arriving alone.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return sendAll(fd, body.substr(from));
  }

  const bool keepAlive_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool recording_ = true;
  bool hangUpAfterHead_ = false;
  std::size_t paceBytes_ = 0;
  std::chrono::milliseconds pacePause_{0};
  Handler handler_;
  std::deque<Reply> queue_;
  std::vector<ReceivedRequest> received_;
  int connectionCount_ = 0;
  std::map<int, int> open_;  // connection id → socket
  std::vector<std::thread> workers_;
};

}  // namespace vocadra::testing
