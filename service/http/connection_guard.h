#pragma once

// The service's connection handling. httplib parses requests and writes answers, but its own loop gives
// every accepted connection a pool thread that then waits, byte by byte, for the request head: a few
// clients sending a header line now and then hold every thread. Here the connections are kept apart
// from the request threads instead:
// - one poll thread collects each request head (all of it, within headTimeout and maxHeadBytes) and a
//   body of up to smallBodyBytes with it, without a thread per connection; a request not whole at the
//   deadline gets 408, an oversized head 431, a malformed one (or one whose body two readers could frame
//   differently, see request_head.h) 400 and the end of its connection;
// - a connection goes to a worker thread only with its whole head received; a worker serves one request
//   through httplib and hands a kept-alive connection back to the poll thread, unless a body or head was
//   left unread (a GET with a body, a refused upload) or the body was chunked: those end the connection,
//   so that nothing of one request is ever read as the next;
// - one client address may hold maxPerAddress connections (more are answered 503) and have
//   maxBusyPerAddress requests in the workers at once (its others wait their turn, not others'); at most
//   maxStreamingBodies requests at once read a larger body in the workers, so slow uploads from any number
//   of addresses leave the other workers free; such a body must keep up minBodyRate on average once
//   headTimeout has passed and be whole within bodyTimeout (else 408);
// - at the maxConnections cap a new connection takes the place of one that is only waiting (silent, idle
//   or still sending its request) of the address holding the most, so held connections cannot lock
//   others out;
// - requests from a trusted proxy are put down to the last hop of their X-Forwarded-For header (the one
//   the proxy added), which the per-address caps and httplib's remote_addr then use; the proxy's own
//   connections are not capped per address;
// - request bodies are read through a byte budget per request: limitRequestBody() from the routing
//   hooks sets it, and a body that goes past it (chunked too) is cut off.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>

namespace vocadra::service {

struct ConnectionLimits {
  std::chrono::milliseconds headTimeout{10'000};  // accept → whole request head (and small body) received
  std::chrono::milliseconds keepAliveTimeout{5'000};  // idle between requests on one connection
  std::chrono::milliseconds readTimeout{60'000};      // one wait for body bytes
  std::chrono::milliseconds writeTimeout{60'000};     // one wait to send
  std::chrono::milliseconds bodyTimeout{300'000};     // the whole body of one request
  std::size_t maxHeadBytes = 32 * 1024;
  std::size_t smallBodyBytes = 64 * 1024;  // bodies up to this size arrive with the head, in the poll thread
  std::size_t minBodyRate = 16 * 1024;     // bytes per second a larger body must average after headTimeout
  std::size_t defaultBodyBytes = 64 * 1024;  // a request's body budget until limitRequestBody() changes it
  int workers = 32;
  int maxPerAddress = 64;
  int maxBusyPerAddress = 8;
  int maxStreamingBodies = 16;
  int maxConnections = 640;  // all addresses together (file descriptors stay well below FD_SETSIZE)
  int keepAliveRequests = 100;
  std::set<std::string> trustedProxies;  // numeric addresses (numericAddress) whose X-Forwarded-For counts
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
bool requestBodyTimedOut();                // reading the body stopped at its deadline or least rate
void closeAfterResponse();                 // the connection ends after this answer

}  // namespace vocadra::service
