#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vocadra::net {

// One event of a server-sent event stream: its name ("message" unless the event names itself) and its
// data, parsed as JSON when it is JSON and kept as a JSON string otherwise.
struct StreamEvent {
  std::string name;
  Json data;
};

// Cuts a response body into events as it arrives, in pieces split anywhere (inside a line, inside a
// multi-byte letter). Only LF LF ends an event: the service writes LF line ends, and a CR before an LF is
// merely tolerated inside an event. Bytes are held raw until their event is complete and only then decoded,
// so a letter split across pieces comes out whole. Not thread-safe; one reader per response.
class EventStreamReader {
 public:
  using Sink = std::function<void(StreamEvent&&)>;

  // Hands every event completed by `piece` to `sink`, in order.
  void feed(std::string_view piece, const Sink& sink);

  // Bytes of the unfinished event; they are dropped if the body ends here.
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t searchFrom_ = 0;  // everything before has been searched for LF LF already
};

// The event text of one block (the bytes before its LF LF), already valid UTF-8.
StreamEvent parseStreamEvent(std::string_view block);

// UTF-8 with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart (the
// practice Unicode recommends, so the result does not depend on how the bytes were grouped).
std::string decodeUtf8Lossy(std::string_view bytes);

}  // namespace vocadra::net
