#include "connection_guard.h"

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
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  return numericHost(addr, len, port);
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

void closeAfterResponse() {
  if (currentBudget) currentBudget->closeAfter = true;
}

struct Connection {
  enum class State { Head, Idle, Draining };
  int fd = -1;
  std::string address;
  bool counted = false;  // counts toward the address's and the total connection caps
  State state = State::Head;
  Clock::time_point deadline;
  std::string buffer;         // received bytes the parser has not taken yet
  std::size_t headBytes = 0;  // the whole head is the first headBytes bytes of buffer (0: not yet)
  int served = 0;
};
using ConnectionPtr = std::unique_ptr<Connection>;

// httplib reads and writes a request through this: the head and any body bytes that came with it from
// the connection's buffer, the rest from the socket, within the request's body budget and deadlines.
class GuardStream final : public httplib::Stream {
 public:
  GuardStream(Connection& c, RequestBudget& budget, const ConnectionLimits& limits)
      : c_(c), budget_(budget), limits_(limits), bodyDeadline_(Clock::now() + limits.bodyTimeout) {}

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
      if (!inHead) body_ += n;
      return static_cast<ssize_t>(n);
    }
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bodyDeadline_ - Clock::now());
      if (left.count() <= 0 || !waitFor(c_.fd, POLLIN, std::min(left, limits_.readTimeout))) {
        failed_ = true;
        return -1;
      }
      const ssize_t n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        failed_ = true;
        return n;
      }
      body_ += static_cast<std::size_t>(n);
      return n;
    }
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    while (true) {
      if (!waitFor(c_.fd, POLLOUT, limits_.writeTimeout)) {
        failed_ = true;
        return -1;
      }
      const ssize_t n = ::send(c_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n < 0) failed_ = true;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = peerAddress(c_.fd, &port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    if (getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = numericHost(addr, len, &port);
  }
  socket_t socket() const override { return c_.fd; }

  std::size_t used() const { return used_; }
  bool failed() const { return failed_; }

 private:
  // Whether the peer is still there: a readable socket that reads as the end has been closed.
  bool alive() const {
    pollfd p{c_.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    char byte;
    const ssize_t n = ::recv(c_.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
  }

  Connection& c_;
  RequestBudget& budget_;
  const ConnectionLimits& limits_;
  Clock::time_point bodyDeadline_;
  std::size_t used_ = 0;
  std::size_t body_ = 0;
  bool failed_ = false;
};

// The poll thread, the workers and the counts, from the first accept to the listener's end.
class GuardedServer::Connections {
 public:
  Connections(GuardedServer& server, ConnectionLimits limits) : server_(server), limits_(limits) {}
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
    for (auto& [address, queue] : waiting_)
      for (auto& c : queue) closeNow(std::move(c));
    waiting_.clear();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    running_ = false;
  }

  // A socket just accepted (on httplib's listening thread): counted and handed to the poll thread, or
  // refused when its address or everyone together is at the cap.
  void adopt(int fd) {
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->address = peerAddress(fd);
    c->deadline = Clock::now() + limits_.headTimeout;
    std::lock_guard lock(mutex_);
    if (stopping_) return closeNow(std::move(c));
    if (total_ >= limits_.maxConnections) {
      noteRefusal("connections over the service's cap");
      return closeNow(std::move(c));
    }
    int& mine = perAddress_[c->address];
    if (mine >= limits_.maxPerAddress) {
      noteRefusal("connections over the per-address cap from " + c->address);
      refuseLocked(std::move(c), plainAnswer(503, "Service Unavailable", "too_many_connections",
                                             "Too many connections from this address"));
      return;
    }
    ++mine;
    ++total_;
    c->counted = true;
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
      GuardStream stream(*c, budget, limits_);
      const bool last = ++c->served >= limits_.keepAliveRequests;
      bool keep = false;
      try {
        keep = server_.serveRequest(stream, last);
      } catch (const std::exception& e) {
        logLine(std::string("[conn] request failed: ") + e.what());
      }
      currentBudget = nullptr;
      keep = keep && !last && !budget.closeAfter && !budget.cutOff && !stream.failed();
      c->buffer.erase(0, stream.used());
      c->headBytes = 0;

      std::lock_guard lock(mutex_);
      finishedLocked(c->address);
      if (stopping_) {
        closeNow(std::move(c));
      } else if (keep) {
        c->state = Connection::State::Idle;
        c->deadline = Clock::now() + limits_.keepAliveTimeout;
        incoming_.push_back(std::move(c));
        wake();
      } else if (budget.closeAfter || budget.cutOff) {
        // Refused before its body was read: let the client take the answer before the socket closes.
        releaseLocked(*c);
        drainLocked(std::move(c));
      } else {
        closeNow(std::move(c));
      }
    }
  }

 private:
  void wake() {
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
    }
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

  // A request of `address` has left the workers: the next one waiting for that address gets its place.
  void finishedLocked(const std::string& address) {
    auto busy = busy_.find(address);
    if (busy != busy_.end() && --busy->second <= 0) busy_.erase(busy);
    auto waiting = waiting_.find(address);
    if (waiting == waiting_.end()) return;
    ConnectionPtr next = std::move(waiting->second.front());
    waiting->second.pop_front();
    if (waiting->second.empty()) waiting_.erase(waiting);
    ++busy_[address];
    ready_.push_back(std::move(next));
    workCv_.notify_one();
  }

  void dispatchLocked(ConnectionPtr c) {
    int& busy = busy_[c->address];
    if (busy >= limits_.maxBusyPerAddress) {
      waiting_[c->address].push_back(std::move(c));
      return;
    }
    ++busy;
    ready_.push_back(std::move(c));
    workCv_.notify_one();
  }

  // Whether the buffer now holds a whole head; `from` is where new bytes start.
  static bool findHead(Connection& c, std::size_t from) {
    const std::size_t start = from >= 3 ? from - 3 : 0;
    const auto end = c.buffer.find("\r\n\r\n", start);
    if (end == std::string::npos) return false;
    c.headBytes = end + 4;
    return true;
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
        for (auto& c : incoming_) {
          // A kept-alive connection may already hold the next head (pipelining).
          if (c->state == Connection::State::Idle && !c->buffer.empty()) {
            c->state = Connection::State::Head;
            c->deadline = Clock::now() + limits_.headTimeout;
          }
          if (c->state == Connection::State::Head && findHead(*c, 0))
            dispatchLocked(std::move(c));
          else
            watched.push_back(std::move(c));
        }
        incoming_.clear();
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
        if (fds[i + 1].revents != 0) readSome(c, now);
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
    if (c->state == Connection::State::Idle) {
      c->state = Connection::State::Head;
      c->deadline = now + limits_.headTimeout;
    }
    const std::size_t from = c->buffer.size();
    c->buffer.append(bytes, static_cast<std::size_t>(n));
    if (findHead(*c, from)) return dispatchLocked(std::move(c));
    if (c->buffer.size() >= limits_.maxHeadBytes) {
      noteRefusal("a request head over " + std::to_string(limits_.maxHeadBytes) + " bytes from " +
                  c->address);
      refuseLocked(std::move(c), plainAnswer(431, "Request Header Fields Too Large", "too_large",
                                             "The request head is too large"));
    }
  }

  void expire(ConnectionPtr& c) {
    if (c->state == Connection::State::Head && !c->buffer.empty()) {
      noteRefusal("a request head not complete in time from " + c->address);
      return refuseLocked(std::move(c), plainAnswer(408, "Request Timeout", "request_timeout",
                                                    "The request head did not arrive in time"));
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
  std::vector<ConnectionPtr> incoming_;  // for the poll thread: new, kept alive, or draining
  std::deque<ConnectionPtr> ready_;      // whole head received, for the workers
  std::map<std::string, std::deque<ConnectionPtr>> waiting_;  // ready, but their address is at its cap
  std::map<std::string, int> busy_;                           // requests in the workers, by address
  std::map<std::string, int> perAddress_;                     // counted connections, by address
  int total_ = 0;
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
