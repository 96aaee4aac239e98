#pragma once

#include <string>

namespace vocadra::platform {

// The code points of a UTF-8 text, for typing it key by key; stray and cut-off bytes are skipped.
std::u32string decodeUtf8(const std::string& text);

}  // namespace vocadra::platform
