#pragma once

// The service's connection handling. httplib parses requests and writes answers, but its own loop gives
// every accepted connection a pool thread that then waits, byte by byte, for the request head: a few
// clients sending a header line now and then hold every thread. Here the connections are kept apart
// from the request threads instead:
// - one poll thread collects each request head (all of it, within headTimeout and maxHeadBytes) without
//   a thread per connection; an incomplete head at the deadline gets 408, an oversized one 431;
// - a connection goes to a worker thread only with its whole head received; a worker serves one request
//   through httplib and hands a kept-alive connection back to the poll thread;
// - one client address may hold maxPerAddress connections (more are answered 503) and have
//   maxBusyPerAddress requests in the workers at once (its others wait their turn, not others');
// - request bodies are read through a byte budget per request: limitRequestBody() from the routing
//   hooks sets it, and a body that goes past it (chunked or without a length too) is cut off.
// What remains: a client that trickles a body it declared within its limit holds a worker until
// bodyTimeout (or readTimeout between bytes); the per-address caps keep one address from holding more
// than its share of the workers that way.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace vocadra::service {

struct ConnectionLimits {
  std::chrono::milliseconds headTimeout{10'000};      // accept → whole request head received
  std::chrono::milliseconds keepAliveTimeout{5'000};  // idle between requests on one connection
  std::chrono::milliseconds readTimeout{60'000};      // one wait for body bytes
  std::chrono::milliseconds writeTimeout{60'000};     // one wait to send
  std::chrono::milliseconds bodyTimeout{300'000};     // the whole body of one request
  std::size_t maxHeadBytes = 32 * 1024;
  std::size_t defaultBodyBytes = 64 * 1024;  // a request's body budget until limitRequestBody() changes it
  int workers = 32;
  int maxPerAddress = 64;
  int maxBusyPerAddress = 24;
  int maxConnections = 640;  // all addresses together (file descriptors stay well below FD_SETSIZE)
  int keepAliveRequests = 100;
};

// An httplib::Server with the connection handling above. Configure and listen on it as on any server.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits);
  ~GuardedServer() override;

  class Connections;

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Serves one request whose head is received; false when the connection is to be closed.
  bool serveRequest(httplib::Stream& stream, bool closeConnection);

  std::unique_ptr<Connections> connections_;
};

// For the request being served on the calling thread (call them from httplib's handlers and hooks):
void limitRequestBody(std::size_t bytes);  // the body may have at most this many bytes on the wire
bool requestBodyCutOff();                  // reading the body stopped at that limit
void closeAfterResponse();                 // the connection ends after this answer

}  // namespace vocadra::service
