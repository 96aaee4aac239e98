#pragma once

#include <string>

#include "core/json.h"

namespace vocadra::core {

// Where backend events go. emit() may be called from any thread; the shell delivers the events of one
// thread to every window in the order they were emitted. A failure to deliver is not reported.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, const Json& payload) = 0;
};

}  // namespace vocadra::core
