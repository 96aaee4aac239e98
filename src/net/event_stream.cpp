#include "net/event_stream.h"

#include <cstdint>
#include <cstring>

namespace vocadra::net {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the white space (Unicode White_Space) that starts at `at`, or 0. The text is valid UTF-8.
std::size_t spaceAt(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned char a = byte(at);
  if (a == ' ' || (a >= 0x09 && a <= 0x0D)) return 1;
  const unsigned char b = byte(at + 1);
  if (a == 0xC2 && (b == 0x85 || b == 0xA0)) return 2;
  const unsigned char c = byte(at + 2);
  if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;                                           // U+1680
  if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;  // U+2000..
  if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;                                           // U+205F
  if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                                           // U+3000
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  for (std::size_t n; !s.empty() && (n = spaceAt(s, 0)) > 0;) s.remove_prefix(n);
  while (!s.empty()) {
    std::size_t n = 0;
    for (std::size_t len = 1; len <= 3 && len <= s.size() && n == 0; ++len)
      if (spaceAt(s, s.size() - len) == len) n = len;
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

bool isAsciiWord(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  std::size_t copiedTo = 0;  // valid bytes are copied in runs, not one by one
  const auto flush = [&](std::size_t end) { out.append(bytes.data() + copiedTo, end - copiedTo); };
  while (i < n) {
    if (i + 8 <= n && isAsciiWord(s + i)) {
      i += 8;
      continue;
    }
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    std::size_t end = i + 1;
    bool whole = length > 0;
    for (std::size_t k = 1; whole && k < length; ++k, ++end) {
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      whole = end < n && s[end] >= lo && s[end] <= hi;
      if (!whole) break;
    }
    if (whole) {
      i = end;
      continue;
    }
    // The lead and the continuation bytes that fitted form one maximal ill-formed subpart.
    flush(i);
    out += kReplacement;
    i = end;
    copiedTo = i;
  }
  flush(n);
  return out;
}

StreamEvent parseStreamEvent(std::string_view block) {
  StreamEvent event{"message", nullptr};
  std::string data;
  bool anyData = false;
  while (!block.empty()) {
    const std::size_t lf = block.find('\n');
    std::string_view line = block.substr(0, lf);
    block.remove_prefix(lf == std::string_view::npos ? block.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ':') continue;
    if (line.starts_with("event:")) {
      event.name = trimSpace(line.substr(6));
    } else if (line.starts_with("data:")) {
      line.remove_prefix(5);
      if (line.starts_with(' ')) line.remove_prefix(1);
      if (anyData) data += '\n';
      data += line;
      anyData = true;
    }
  }
  event.data = Json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (event.data.is_discarded()) event.data = std::move(data);
  return event;
}

void EventStreamReader::feed(std::string_view piece, const Sink& sink) {
  buffer_.append(piece);
  const char* bytes = buffer_.data();
  const std::size_t size = buffer_.size();
  std::size_t consumed = 0;
  std::size_t from = searchFrom_;
  for (;;) {
    const void* hit = from < size ? std::memchr(bytes + from, '\n', size - from) : nullptr;
    if (!hit) {
      from = size;
      break;
    }
    const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes);
    if (lf + 1 == size) {  // the second LF may be in the next piece
      from = lf;
      break;
    }
    if (bytes[lf + 1] != '\n') {
      from = lf + 1;
      continue;
    }
    sink(parseStreamEvent(decodeUtf8Lossy(std::string_view(bytes + consumed, lf - consumed))));
    consumed = lf + 2;
    from = consumed;
  }
  // Cut once per piece, not once per event, so a piece holding many small events costs linear time.
  buffer_.erase(0, consumed);
  searchFrom_ = from - consumed;
}

}  // namespace vocadra::net
