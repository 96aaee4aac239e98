#pragma once

#include <optional>

namespace vocadra::platform {

// The system's requests to end (a logout, a shutdown, Ctrl+C in a terminal: SIGTERM, SIGHUP and SIGINT on
// Linux) turned into something an event loop can wait on: after watchTerminationSignals() the returned
// handle becomes readable when one arrives, and drainTerminationSignal() takes it. Nothing when the system
// has no such requests or they cannot be watched.
std::optional<int> watchTerminationSignals();
void drainTerminationSignal(int handle);

}  // namespace vocadra::platform
