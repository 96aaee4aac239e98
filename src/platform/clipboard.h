#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vocadra::platform {

// The selections a paste can use. Primary exists on X11 only (what a terminal's Shift+Insert reads);
// elsewhere every call on it does nothing and reads nothing.
enum class Selection { Clipboard, Primary };

// One representation of what a selection holds, as its owner offered it: the format's name (X11: the
// target atom's name such as "image/png"; Windows: "#<id>" for a predefined format, the registered name
// otherwise) and its bytes.
struct ClipboardItem {
  std::string format;
  std::string data;
};

// Everything a selection held, so it can be offered again as it was.
struct ClipboardSnapshot {
  std::vector<ClipboardItem> items;
  // The formats together were larger than the cap, so only the text was kept.
  bool textOnly = false;
  // What the formats would have taken, for the log when only the text was kept.
  std::size_t fullSize = 0;
};

// How a text is offered.
struct TextOffer {
  // Clipboard managers and the system's clipboard history leave it out (X11: the target
  // "x-kde-passwordManagerHint" answering "secret"; Windows: ExcludeClipboardContentFromMonitorProcessing,
  // CanIncludeInClipboardHistory = 0 and CanUploadToCloudClipboard = 0 beside the text).
  bool hideFromHistory = false;
  // The text is also the primary selection (X11 only).
  bool alsoPrimary = false;
};

// The system clipboard. Each call opens and closes what it needs (retrying a busy clipboard a few times);
// where the platform makes the owner serve its data (X11), what is written stays available to other
// programs until something else takes the selection.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The Unicode text on the clipboard as UTF-8, cut at the first NUL; nothing when there is no text or it
  // cannot be read.
  virtual std::optional<std::string> readText() = 0;
  // Puts `text` on the clipboard as Unicode text. Returns an error text when the clipboard cannot be
  // opened or written.
  std::optional<std::string> writeText(const std::string& text) { return offerText(text, {}); }
  virtual std::optional<std::string> offerText(const std::string& text, const TextOffer& how) = 0;
  // Every format the selection's owner offers, with its data; nothing when the selection is empty, has no
  // owner or cannot be read. When the formats together exceed `cap` bytes only the text is kept.
  virtual std::optional<ClipboardSnapshot> snapshot(Selection selection, std::size_t cap) = 0;
  // Offers a snapshot again, every format as it was. An empty snapshot leaves the selection to nobody
  // (X11) or empties it (Windows). Returns an error text when the selection cannot be taken.
  virtual std::optional<std::string> restore(Selection selection, const ClipboardSnapshot& snapshot) = 0;
  // Waits at most `limit` until another program has read the text this process offered last (on either
  // selection); true once it has (at any time since it was offered).
  virtual bool waitUntilRead(std::chrono::milliseconds limit) = 0;
};

std::unique_ptr<Clipboard> makeClipboard();

}  // namespace vocadra::platform
