#include "core/device_hash.h"

#include <cstdint>

#include "core/sha256.h"

namespace vocadra::core {
namespace {

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at `s[i]`; returns its length in bytes, or 0 when the bytes are not a
// well-formed sequence (never white space then).
std::size_t decodeAt(std::string_view s, std::size_t i, char32_t& out) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<std::uint8_t>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cont & 0x3F);
  }
  out = c;
  return len;
}

}  // namespace

std::string_view trimUnicodeWhitespace(std::string_view text) {
  char32_t c = 0;
  while (!text.empty()) {
    const std::size_t len = decodeAt(text, 0, c);
    if (len == 0 || !isWhiteSpace(c)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t len = decodeAt(text, start, c);
    if (len != text.size() - start || !isWhiteSpace(c)) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string deviceHash(const std::optional<std::string>& machineIdentifier) {
  if (!machineIdentifier) return kMachineGuidUnavailable;
  std::string_view id = *machineIdentifier;
  while (!id.empty() && id.back() == '\0') id.remove_suffix(1);
  id = trimUnicodeWhitespace(id);
  if (id.empty()) return kMachineGuidUnavailable;
  std::string input(id);
  input += kDeviceHashSalt;
  return toLowerHex(sha256(input));
}

}  // namespace vocadra::core
