#include "platform/linux/utf8_decode.h"

namespace vocadra::platform {

std::u32string decodeUtf8(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 4;
    if (extra == 4 || text.size() - i <= extra) {
      ++i;  // a stray or cut-off byte is skipped
      continue;
    }
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += cp;
    i += extra + 1;
  }
  return out;
}

}  // namespace vocadra::platform
