// libFuzzer target for the event-stream reader. The first bytes of an input choose where the stream is cut
// into pieces; the rest is the stream. Whatever the bytes, the reader must not crash, must give out valid
// UTF-8 only, and must give the same events however the stream was cut.
//
//   event_stream_fuzz -max_total_time=20 -max_len=4096 -dict=tests/fuzz/event_stream.dict
//                     <scratch corpus folder> tests/fuzz/event_stream_corpus

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/event_stream.h"

namespace {

using vocadra::net::EventStreamReader;
using vocadra::net::StreamEvent;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// A second, deliberately plain reading of UTF-8 validity, so the reader's decoder is not its own judge.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      n = 1, cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      n = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

struct Run {
  std::vector<std::string> names;
  std::vector<std::string> data;  // serialised; serialising refuses invalid UTF-8 in any string
  std::size_t pending = 0;
};

Run read(std::string_view stream, const std::vector<std::size_t>& cuts) {
  EventStreamReader reader;
  Run run;
  const auto keep = [&](StreamEvent&& e) {
    run.names.push_back(e.name);
    run.data.push_back(e.data.dump());
  };
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    reader.feed(stream.substr(from, cut - from), keep);
    from = cut;
  }
  reader.feed(stream.substr(from), keep);
  run.pending = reader.pending();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cutCount = bytes[0] % 8;
  if (size < 1 + 2 * cutCount) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(bytes) + 1 + 2 * cutCount,
                                size - 1 - 2 * cutCount);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < cutCount; ++i)
    cuts.push_back((bytes[1 + 2 * i] | (bytes[2 + 2 * i] << 8)) % (stream.size() + 1));
  std::sort(cuts.begin(), cuts.end());

  const Run whole = read(stream, {});
  const Run pieces = read(stream, cuts);
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < stream.size() && stream.size() <= 512; ++i) everyByte.push_back(i);
  const Run bytewise = read(stream, everyByte);

  for (const std::string& name : whole.names) check(validUtf8(name), "event name is valid UTF-8");
  for (const std::string& data : whole.data) check(validUtf8(data), "event data is valid UTF-8");
  check(pieces.names == whole.names && pieces.data == whole.data, "cut stream gives the same events");
  check(bytewise.names == whole.names && bytewise.data == whole.data, "byte by byte gives the same events");
  check(pieces.pending == whole.pending && bytewise.pending == whole.pending, "same bytes left over");

  // Blank lines are taken from the left, each LF used once; what follows the last one is left over.
  std::size_t eventCount = 0, end = 0;
  for (std::size_t at; (at = stream.find("\n\n", end)) != std::string_view::npos; end = at + 2) ++eventCount;
  check(whole.names.size() == eventCount, "one event per blank line");
  check(whole.pending == stream.size() - end, "only the unfinished event is pending");

  const std::string decoded = vocadra::net::decodeUtf8Lossy(stream);
  check(validUtf8(decoded), "lossy decoding gives valid UTF-8");
  check(vocadra::net::decodeUtf8Lossy(decoded) == decoded, "valid UTF-8 passes unchanged");
  check(!validUtf8(stream) || decoded == stream, "valid input is not touched");
  return 0;
}
