#pragma once

// Every format on the clipboard as bytes, and the same formats put back. Both expect the clipboard open on
// the calling thread.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace vocadra::platform::windows {

// Nothing when the clipboard holds no format at all. Above `cap` bytes only CF_UNICODETEXT is kept.
std::optional<ClipboardSnapshot> saveClipboardFormats(std::size_t cap);

// Sets each item after EmptyClipboard; the first error, when an item could not be set (the others still
// are).
std::optional<std::string> placeClipboardFormats(const std::vector<ClipboardItem>& items);

}  // namespace vocadra::platform::windows
