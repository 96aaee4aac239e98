#include "platform/termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace vocadra::platform {
namespace {

int wakeFds[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the socket; the event loop does the rest.
void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(wakeFds[0], &byte, 1);
}

}  // namespace

std::optional<int> watchTerminationSignals() {
  if (wakeFds[1] >= 0) return wakeFds[1];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) != 0) return std::nullopt;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
  return wakeFds[1];
}

void drainTerminationSignal(int handle) {
  char byte;
  [[maybe_unused]] auto n = ::read(handle, &byte, 1);
}

}  // namespace vocadra::platform
