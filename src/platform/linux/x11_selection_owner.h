#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vocadra::platform::x11sel {

// What this process serves on one selection: a text (every text target is made from it), raw formats
// kept from another owner, or both.
struct Served {
  // Non-zero for a text a paste offered: the reads of it are what waitUntilRead waits for.
  std::uint64_t offer = 0;
  std::shared_ptr<const std::string> text;  // UTF-8; null when there is none
  // Announce "x-kde-passwordManagerHint" = "secret", which clipboard managers take as "do not keep".
  bool hidden = false;
  std::vector<std::pair<Atom, std::shared_ptr<const std::string>>> raw;
};

// CLIPBOARD and PRIMARY are owned for the whole process by one thread on its own connection. X keeps no
// selection contents: whoever took a selection last answers every paste itself, for as long as it holds it.
// So what is written here keeps being served while the caller's thread is busy, after the handle that wrote
// it is gone, and until another program takes the selection.

// Takes the selection and serves `what`; with nothing, leaves the selection to nobody if we hold it.
// Returns an error text when the display cannot be opened or the selection cannot be taken.
std::optional<std::string> takeSelection(bool primary, std::shared_ptr<const Served> what);
// What we serve on the selection when `owner` is our window and we still hold it; null otherwise.
std::shared_ptr<const Served> servedBy(Window owner, bool primary);
// A number for the next offer (see Served::offer).
std::uint64_t nextOffer();
// True once a text of the last offer taken was read by another program, waiting at most `limit`.
bool waitUntilOfferRead(std::chrono::milliseconds limit);

}  // namespace vocadra::platform::x11sel
