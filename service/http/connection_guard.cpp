#include "http/connection_guard.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "http/request_head.h"
#include "log.h"

namespace vocadra::service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kDrainTime{2'000};
constexpr int kMaxDraining = 128;

// What the routing hooks set for the request being served on this thread.
struct RequestBudget {
  std::size_t bodyLimit = 0;
  bool cutOff = false;
  bool timedOut = false;
  bool closeAfter = false;
};
thread_local RequestBudget* currentBudget = nullptr;

// Waits up to `timeout` for `events` on `fd`; false on a timeout, an error or a hang-up without them.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (true) {
    pollfd p{fd, events, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left)));
    if (n > 0) return (p.revents & events) != 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

std::string numericHost(const sockaddr_storage& addr, socklen_t len, int* port) {
  char host[NI_MAXHOST] = "";
  char serv[NI_MAXSERV] = "";
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "";
  if (port) *port = std::atoi(serv);
  return host;
}

std::string peerAddress(int fd, int* port = nullptr) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  const std::string host = numericHost(addr, len, port);
  return numericAddress(host).value_or(host);
}

// A whole answer written by this file itself (httplib never sees these connections).
std::string plainAnswer(int status, const char* reason, const char* code, const char* message) {
  const std::string body = std::string("{\"code\":\"") + code + "\",\"message\":\"" + message + "\"}";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + (status == 503 ? "\r\nRetry-After: 5" : "") + "\r\n\r\n" + body;
}

}  // namespace

void limitRequestBody(std::size_t bytes) {
  if (currentBudget) currentBudget->bodyLimit = bytes;
}

bool requestBodyCutOff() {
  return currentBudget && currentBudget->cutOff;
}

bool requestBodyTimedOut() {
  return currentBudget && currentBudget->timedOut;
}

void closeAfterResponse() {
  if (currentBudget) currentBudget->closeAfter = true;
}

struct Connection {
  enum class State { Head, Body, Idle, Draining };
  int fd = -1;
  std::string address;   // the peer's
  bool trusted = false;  // the peer is a trusted proxy
  bool counted = false;  // counts toward the address's and the total connection caps
  bool overCap = false;  // accepted at the total cap: waits for a place to be made
  State state = State::Head;
  Clock::time_point deadline;
  Clock::time_point waitingSince;  // accepted or last gone idle, for choosing whom to close at the cap
  std::string buffer;              // received bytes the parser has not taken yet
  std::size_t headBytes = 0;       // the whole head is the first headBytes bytes of buffer (0: not yet)
  int served = 0;
  // Of the request whose head is in the buffer:
  RequestHead head;
  std::string client;           // whom it is put down to: the peer, or the hop a trusted proxy forwarded
  bool streamsBody = false;     // its body is read in a worker, not with the head
  bool holdsBodyPlace = false;  // it counts toward maxStreamingBodies
};
using ConnectionPtr = std::unique_ptr<Connection>;

// httplib reads and writes a request through this: the head and any body bytes that came with it from
// the connection's buffer, the rest from the socket, within the request's body budget and deadlines. The
// body ends where the head's framing says, whatever httplib would read on: after Content-Length bytes,
// and at once without a length or coding (such a request has no body; what follows is the next request).
class GuardStream final : public httplib::Stream {
 public:
  GuardStream(Connection& c, RequestBudget& budget, const ConnectionLimits& limits,
              std::function<void()> bodyRead)
      : c_(c), budget_(budget), limits_(limits), bodyRead_(std::move(bodyRead)) {
    if (!c_.head.chunked && c_.head.contentLength == 0) noteBodyRead();
  }

  bool is_readable() const override {
    return used_ < c_.buffer.size() || waitFor(c_.fd, POLLIN, limits_.readTimeout);
  }
  bool is_writable() const override { return waitFor(c_.fd, POLLOUT, limits_.writeTimeout) && alive(); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (size == 0) return 0;
    const bool inHead = used_ < c_.headBytes;
    if (inHead) {
      size = std::min(size, c_.headBytes - used_);
    } else {
      // The body's clock starts when it is first read: time the service spends first is not the client's.
      if (!bodyStarted_) {
        bodyStarted_ = true;
        bodyStart_ = Clock::now();
      }
      if (!c_.head.chunked) {
        if (body_ >= c_.head.contentLength) return 0;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, c_.head.contentLength - body_));
      }
      if (body_ >= budget_.bodyLimit) {
        budget_.cutOff = true;
        failed_ = true;
        return -1;
      }
      size = std::min<std::size_t>(size, budget_.bodyLimit - body_);
    }
    if (used_ < c_.buffer.size()) {
      const std::size_t n = std::min(size, c_.buffer.size() - used_);
      std::memcpy(ptr, c_.buffer.data() + used_, n);
      used_ += n;
      if (!inHead) counted(n);
      return static_cast<ssize_t>(n);
    }
    while (true) {
      // The body is due whole within bodyTimeout, and, once the head's time has passed again, at
      // minBodyRate on average: a byte now and then does not keep a worker.
      const auto behind = bodyStart_ + limits_.headTimeout +
                          std::chrono::milliseconds(static_cast<std::int64_t>(
                              body_ * 1000 / std::max<std::size_t>(1, limits_.minBodyRate)));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min(bodyStart_ + limits_.bodyTimeout, behind) - Clock::now());
      if (left.count() <= 0 || !waitFor(c_.fd, POLLIN, std::min(left, limits_.readTimeout))) {
        budget_.timedOut = true;
        failed_ = true;
        return -1;
      }
      const ssize_t n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        failed_ = gone_ = true;
        return n;
      }
      counted(static_cast<std::size_t>(n));
      return n;
    }
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    while (true) {
      if (!waitFor(c_.fd, POLLOUT, limits_.writeTimeout)) {
        failed_ = gone_ = true;
        return -1;
      }
      const ssize_t n = ::send(c_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n < 0) failed_ = gone_ = true;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    int peerPort = 0;
    ip = peerAddress(c_.fd, &peerPort);
    port = peerPort;
    if (!c_.client.empty() && c_.client != ip) {
      ip = c_.client;
      port = 0;  // a forwarded client's port is not known
    }
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    if (getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = numericHost(addr, len, &port);
  }
  socket_t socket() const override { return c_.fd; }

  std::size_t used() const { return used_; }
  std::uint64_t bodyBytes() const { return body_; }
  bool failed() const { return failed_; }
  bool gone() const { return gone_; }  // the peer closed or reset the connection

 private:
  // Whether the peer is still there: a readable socket that reads as the end has been closed.
  bool alive() const {
    pollfd p{c_.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    char byte;
    const ssize_t n = ::recv(c_.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  }

  void counted(std::size_t n) {
    body_ += n;
    if (!c_.head.chunked && body_ >= c_.head.contentLength) noteBodyRead();
  }
  void noteBodyRead() {
    if (bodyRead_) std::exchange(bodyRead_, nullptr)();
  }

  Connection& c_;
  RequestBudget& budget_;
  const ConnectionLimits& limits_;
  std::function<void()> bodyRead_;  // once, when the body framed by a length has all been read
  bool bodyStarted_ = false;
  Clock::time_point bodyStart_;
  std::size_t used_ = 0;
  std::uint64_t body_ = 0;
  bool failed_ = false;
  bool gone_ = false;
};

// The poll thread, the workers and the counts, from the first accept to the listener's end.
class GuardedServer::Connections {
 public:
  Connections(GuardedServer& server, ConnectionLimits limits) : server_(server), limits_(std::move(limits)) {}
  ~Connections() { stop(); }

  void start() {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
    stopping_ = false;
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    poller_ = std::thread([this] { pollLoop(); });
    for (int i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { workLoop(); });
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      stopping_ = true;
    }
    wake();
    workCv_.notify_all();
    if (poller_.joinable()) poller_.join();
    for (auto& w : workers_) w.join();
    workers_.clear();
    std::lock_guard lock(mutex_);
    for (auto& c : incoming_) closeNow(std::move(c));
    incoming_.clear();
    for (auto& c : ready_) closeNow(std::move(c));
    ready_.clear();
    for (auto& c : queued_) closeNow(std::move(c));
    queued_.clear();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    running_ = false;
  }

  // A socket just accepted (on httplib's listening thread): counted and handed to the poll thread, or
  // refused when its address is at its cap. At the total cap the poll thread looks for a place for it.
  void adopt(int fd) {
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->address = peerAddress(fd);
    c->trusted = limits_.trustedProxies.count(c->address) > 0;
    c->waitingSince = Clock::now();
    c->deadline = c->waitingSince + limits_.headTimeout;
    std::lock_guard lock(mutex_);
    if (stopping_) return closeNow(std::move(c));
    if (!c->trusted && connectionsOf(c->address) >= limits_.maxPerAddress) {
      noteRefusal("connections over the per-address cap from " + c->address);
      return refuseLocked(std::move(c), tooManyConnections(true));
    }
    if (total_ >= limits_.maxConnections)
      c->overCap = true;
    else
      countLocked(*c);
    incoming_.push_back(std::move(c));
    wake();
  }

  // Serves requests of ready connections until the service stops.
  void workLoop() {
    while (true) {
      ConnectionPtr c;
      {
        std::unique_lock lock(mutex_);
        workCv_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
        if (stopping_) return;
        c = std::move(ready_.front());
        ready_.pop_front();
      }
      RequestBudget budget;
      budget.bodyLimit = limits_.defaultBodyBytes;
      currentBudget = &budget;
      // A request holding a place for its body gives it back as soon as the body is in.
      std::function<void()> bodyRead;
      if (c->holdsBodyPlace)
        bodyRead = [this, &conn = *c] {
          std::lock_guard lock(mutex_);
          bodyReadLocked(conn);
        };
      GuardStream stream(*c, budget, limits_, std::move(bodyRead));
      const bool last = ++c->served >= limits_.keepAliveRequests;
      // A body httplib leaves unread could be read as the next request, and the end of a chunked one is
      // httplib's guess: both end the connection after the answer.
      const bool unreadBody =
          !methodReadsBody(c->head.method) && (c->head.contentLength > 0 || c->head.chunked);
      const bool closing = last || unreadBody || c->head.chunked;
      bool keep = false;
      try {
        keep = server_.serveRequest(stream, closing);
      } catch (const std::exception& e) {
        logLine(std::string("[conn] request failed: ") + e.what());
      }
      currentBudget = nullptr;
      const bool whole = stream.used() >= c->headBytes && stream.bodyBytes() == c->head.contentLength;
      keep = keep && !closing && whole && !budget.closeAfter && !budget.cutOff && !stream.failed();
      c->buffer.erase(0, stream.used());
      c->headBytes = 0;

      std::lock_guard lock(mutex_);
      finishedLocked(*c);
      if (stopping_ || stream.gone()) {
        closeNow(std::move(c));
      } else if (keep) {
        c->state = Connection::State::Idle;
        c->waitingSince = Clock::now();
        c->deadline = c->waitingSince + limits_.keepAliveTimeout;
        incoming_.push_back(std::move(c));
        wake();
      } else {
        // Bytes of this request may still come: let the client take the answer before the socket closes.
        releaseLocked(*c);
        drainLocked(std::move(c));
      }
    }
  }

 private:
  static std::string tooManyConnections(bool fromThisAddress) {
    return plainAnswer(
        503, "Service Unavailable", "too_many_connections",
        fromThisAddress ? "Too many connections from this address" : "The service has too many connections");
  }

  void wake() {
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
    }
  }

  int connectionsOf(const std::string& address) const {
    const auto it = perAddress_.find(address);
    return it == perAddress_.end() ? 0 : it->second;
  }

  void countLocked(Connection& c) {
    ++perAddress_[c.address];
    ++total_;
    c.counted = true;
  }

  void releaseLocked(Connection& c) {
    if (!c.counted) return;
    c.counted = false;
    --total_;
    if (--perAddress_[c.address] <= 0) perAddress_.erase(c.address);
  }

  void closeNow(ConnectionPtr c) {
    if (!c) return;
    releaseLocked(*c);
    if (c->state == Connection::State::Draining) --draining_;
    ::close(c->fd);
  }

  // Writes `answer` (small: it fits the socket's buffer) and lets the connection drain.
  void refuseLocked(ConnectionPtr c, const std::string& answer) {
    [[maybe_unused]] const auto n = ::send(c->fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    releaseLocked(*c);
    drainLocked(std::move(c));
  }

  // Ends the sending side and reads what the client still sends for a moment, so the answer already
  // written reaches it instead of being cut off by a reset.
  void drainLocked(ConnectionPtr c) {
    if (draining_ >= kMaxDraining) return closeNow(std::move(c));
    ::shutdown(c->fd, SHUT_WR);
    c->state = Connection::State::Draining;
    c->deadline = Clock::now() + kDrainTime;
    c->buffer.clear();
    c->headBytes = 0;
    ++draining_;
    incoming_.push_back(std::move(c));
    wake();
  }

  // At the total cap: a place for the newcomer `c` is made by closing the longest-waiting connection of
  // the address holding the most that is only waiting (silent, idle, or still sending its request; those
  // in the workers are left alone), silent and idle ones first, if that address holds at least two more
  // than the newcomer's. Else the newcomer is refused. False when `c` is gone.
  bool makeRoomLocked(ConnectionPtr& c, std::vector<ConnectionPtr>& watched) {
    c->overCap = false;
    if (total_ < limits_.maxConnections) {
      countLocked(*c);
      return true;
    }
    ConnectionPtr* victim = nullptr;
    const auto rank = [this](const Connection& w) {
      return std::make_tuple(connectionsOf(w.address), w.buffer.empty(),
                             -w.waitingSince.time_since_epoch().count());
    };
    for (auto& w : watched)
      if (w && w->counted && (!victim || rank(*w) > rank(**victim))) victim = &w;
    if (!victim || connectionsOf((*victim)->address) < connectionsOf(c->address) + 2) {
      noteRefusal("connections over the service's cap");
      refuseLocked(std::move(c), tooManyConnections(false));
      return false;
    }
    noteRefusal("a waiting connection of " + (*victim)->address + " to make room for " + c->address);
    refuseLocked(std::move(*victim), tooManyConnections(false));
    countLocked(*c);
    return true;
  }

  // Whether a request may go to the workers now, or must wait for its address's or the bodies' places.
  bool mayStartLocked(const Connection& c) const {
    const auto busy = busy_.find(c.client);
    if (busy != busy_.end() && busy->second >= limits_.maxBusyPerAddress) return false;
    return !c.streamsBody || streaming_ < limits_.maxStreamingBodies;
  }

  void startLocked(ConnectionPtr c) {
    ++busy_[c->client];
    if (c->streamsBody) {
      c->holdsBodyPlace = true;
      ++streaming_;
    }
    ready_.push_back(std::move(c));
    workCv_.notify_one();
  }

  void dispatchLocked(ConnectionPtr c) {
    if (mayStartLocked(*c))
      startLocked(std::move(c));
    else
      queued_.push_back(std::move(c));
  }

  // A place was given back: the waiting requests that may now start do, oldest first.
  void pumpLocked() {
    for (auto it = queued_.begin(); it != queued_.end();) {
      if (!mayStartLocked(**it)) {
        ++it;
        continue;
      }
      ConnectionPtr next = std::move(*it);
      it = queued_.erase(it);
      startLocked(std::move(next));
    }
  }

  void bodyReadLocked(Connection& c) {
    if (!c.holdsBodyPlace) return;
    c.holdsBodyPlace = false;
    --streaming_;
    pumpLocked();
  }

  // A request of `c` has left the workers.
  void finishedLocked(Connection& c) {
    auto busy = busy_.find(c.client);
    if (busy != busy_.end() && --busy->second <= 0) busy_.erase(busy);
    if (c.holdsBodyPlace) {
      c.holdsBodyPlace = false;
      --streaming_;
    }
    pumpLocked();
  }

  // Who the request is put down to: a trusted proxy's last forwarded hop when it is an address.
  std::string clientOf(const Connection& c) const {
    if (!c.trusted || c.head.forwardedFor.empty()) return c.address;
    return numericAddress(c.head.forwardedFor).value_or(c.address);
  }

  // Moves a connection on as far as its buffer allows: from a whole head to its body, and from a body
  // that came whole with the head (or one to be read in a worker) to the workers. `from` is where new
  // bytes start in the buffer. Refuses what must not go on.
  void advanceLocked(ConnectionPtr& c, std::size_t from, Clock::time_point now) {
    if (c->state == Connection::State::Idle && !c->buffer.empty()) {
      c->state = Connection::State::Head;  // a kept-alive connection may already hold the next head
      c->deadline = now + limits_.headTimeout;
    }
    if (c->state == Connection::State::Head) {
      const auto end = c->buffer.find("\r\n\r\n", from >= 3 ? from - 3 : 0);
      if (end == std::string::npos) {
        if (c->buffer.size() < limits_.maxHeadBytes) return;
        noteRefusal("a request head over " + std::to_string(limits_.maxHeadBytes) + " bytes from " +
                    c->address);
        return refuseLocked(std::move(c), plainAnswer(431, "Request Header Fields Too Large", "too_large",
                                                      "The request head is too large"));
      }
      c->headBytes = end + 4;
      auto head = parseRequestHead(std::string_view(c->buffer).substr(0, c->headBytes));
      if (!head) {
        noteRefusal("a malformed request from " + c->address);
        return refuseLocked(
            std::move(c), plainAnswer(400, "Bad Request", "invalid_input", "The request could not be read"));
      }
      c->head = std::move(*head);
      c->client = clientOf(*c);
      c->streamsBody = c->head.chunked || c->head.contentLength > limits_.smallBodyBytes ||
                       (c->head.expectContinue && c->head.contentLength > 0);
      c->state = Connection::State::Body;
    }
    if (c->state == Connection::State::Body &&
        (c->streamsBody || c->buffer.size() >= c->headBytes + c->head.contentLength))
      dispatchLocked(std::move(c));
  }

  void noteRefusal(const std::string& what) {
    // One line now and then, not one per refused connection: a flood must not become a flood of log.
    const auto now = Clock::now();
    ++refusedSinceLog_;
    if (now - lastRefusalLog_ < std::chrono::seconds(5)) return;
    logLine("[conn] refused " + std::to_string(refusedSinceLog_) + " (latest: " + what + ")");
    refusedSinceLog_ = 0;
    lastRefusalLog_ = now;
  }

  void pollLoop() {
    std::vector<ConnectionPtr> watched;
    std::vector<pollfd> fds;
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        std::vector<ConnectionPtr> arrived;
        arrived.swap(incoming_);  // making room or refusing adds to incoming_
        const auto now = Clock::now();
        for (auto& c : arrived) {
          if (c->overCap && !makeRoomLocked(c, watched)) continue;
          advanceLocked(c, 0, now);
          if (c) watched.push_back(std::move(c));
        }
        std::erase_if(watched, [](const ConnectionPtr& c) { return !c; });
      }
      fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
      auto next = Clock::now() + std::chrono::seconds(1);
      for (const auto& c : watched) {
        fds.push_back(pollfd{c->fd, POLLIN, 0});
        next = std::min(next, c->deadline);
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<std::int64_t>(wait, 0, 1000)));
      if (n < 0 && errno != EINTR) logLine(std::string("[conn] poll failed: ") + std::strerror(errno));
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] const auto r = ::read(wakeFd_, &count, sizeof count);
      }
      const auto now = Clock::now();
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < watched.size(); ++i) {
        ConnectionPtr& c = watched[i];
        if (c && fds[i + 1].revents != 0) readSome(c, now);
        if (c && now >= c->deadline) expire(c);
      }
      std::erase_if(watched, [](const ConnectionPtr& c) { return !c; });
    }
    std::lock_guard lock(mutex_);
    for (auto& c : watched) closeNow(std::move(c));
  }

  // Reads what a watched connection sent; moves it on (or closes it) when that settles something.
  void readSome(ConnectionPtr& c, Clock::time_point now) {
    char bytes[4096];
    const ssize_t n = ::recv(c->fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return closeNow(std::move(c));
    if (c->state == Connection::State::Draining) return;  // read only to be thrown away
    const std::size_t from = c->buffer.size();
    c->buffer.append(bytes, static_cast<std::size_t>(n));
    advanceLocked(c, from, now);
  }

  void expire(ConnectionPtr& c) {
    if (c->state == Connection::State::Body || (c->state == Connection::State::Head && !c->buffer.empty())) {
      noteRefusal("a request not complete in time from " + c->address);
      return refuseLocked(std::move(c), plainAnswer(408, "Request Timeout", "request_timeout",
                                                    "The request did not arrive in time"));
    }
    closeNow(std::move(c));  // idle, never spoke, or drained long enough
  }

  GuardedServer& server_;
  const ConnectionLimits limits_;
  std::mutex mutex_;
  std::condition_variable workCv_;
  bool running_ = false;
  bool stopping_ = false;
  int wakeFd_ = -1;
  std::thread poller_;
  std::vector<std::thread> workers_;
  std::vector<ConnectionPtr> incoming_;    // for the poll thread: new, kept alive, or draining
  std::deque<ConnectionPtr> ready_;        // whole head received, for the workers
  std::list<ConnectionPtr> queued_;        // ready, but their address or the bodies are at their cap
  std::map<std::string, int> busy_;        // requests in the workers, by client address
  std::map<std::string, int> perAddress_;  // counted connections, by peer address
  int total_ = 0;
  int streaming_ = 0;  // requests holding a place for a body read in the workers
  int draining_ = 0;
  int refusedSinceLog_ = 0;
  Clock::time_point lastRefusalLog_{};
};

namespace {

// httplib's listening loop hands each accepted socket to its task queue; this one passes it straight to
// process_and_close_socket (below), which only adopts it, so the listening thread never waits.
class AdoptingQueue final : public httplib::TaskQueue {
 public:
  explicit AdoptingQueue(GuardedServer::Connections& connections) : connections_(connections) {
    connections_.start();
  }
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { connections_.stop(); }

 private:
  GuardedServer::Connections& connections_;
};

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits)
    : connections_(std::make_unique<Connections>(*this, limits)) {
  new_task_queue = [this] { return new AdoptingQueue(*connections_); };
  const auto seconds = [](std::chrono::milliseconds ms) {
    return static_cast<time_t>(std::max<std::int64_t>(1, (ms.count() + 999) / 1000));
  };
  // What httplib puts into Keep-Alive headers and socket options; the waits themselves are the ones above.
  set_keep_alive_timeout(seconds(limits.keepAliveTimeout));
  set_keep_alive_max_count(static_cast<std::size_t>(limits.keepAliveRequests));
  set_read_timeout(seconds(limits.readTimeout));
  set_write_timeout(seconds(limits.writeTimeout));
}

GuardedServer::~GuardedServer() {
  connections_->stop();
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  connections_->adopt(sock);
  return true;
}

bool GuardedServer::serveRequest(httplib::Stream& stream, bool closeConnection) {
  bool closed = false;
  const bool ok = process_request(stream, closeConnection, closed, nullptr);
  return ok && !closed;
}

}  // namespace vocadra::service
