#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vocadra::platform {

// The system clipboard, text only. Each call opens and closes what it needs (retrying a busy clipboard a
// few times); where the platform makes the owner serve its data (X11), the text written stays available
// to other programs until something else takes the clipboard.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The Unicode text on the clipboard as UTF-8, cut at the first NUL; nothing when there is no text or it
  // cannot be read.
  virtual std::optional<std::string> readText() = 0;
  // Puts `text` on the clipboard as Unicode text. Returns an error text when the clipboard cannot be
  // opened or written.
  virtual std::optional<std::string> writeText(const std::string& text) = 0;
  // Waits at most `limit` until another program has read the text this process wrote last; true once it
  // has (at any time since it was written). Where the system keeps the clipboard's data itself and the
  // writer never hears of a read (Windows), this is false at once.
  virtual bool waitUntilRead(std::chrono::milliseconds limit) = 0;
};

std::unique_ptr<Clipboard> makeClipboard();

}  // namespace vocadra::platform
