#pragma once

// What the clipboard's owner thread and its readers share: atoms, waiting for one event, server times,
// whole properties and the text encodings of X selections.
#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocadra::platform::x11sel {

using Clock = std::chrono::steady_clock;

// A selection owner that has not answered by then is taken as hung; readers give up rather than freeze.
inline constexpr auto kAnswerTimeout = std::chrono::seconds(1);

struct Atoms {
  Atom clipboard, primary, targets, multiple, timestamp, incr, utf8, text, mimeUtf8, mimePlain, atomPair,
      stamp, transfer, passwordHint, saveTargets, deleteAtom, insertSelection, insertProperty, compoundText;
  explicit Atoms(Display* d);
  Atom selection(bool primary) const { return primary ? this->primary : clipboard; }
  // Targets that describe or act on a selection rather than carry its content.
  bool isMeta(Atom target) const;
  // Targets that carry its text, served from the one UTF-8 text.
  bool isText(Atom target) const;
};

// Waits at most `milliseconds` for the connection to have something to read.
void waitReadable(Display* d, int milliseconds);

// Waits for the first queued or arriving event that `pred` accepts, leaving all others queued in order.
template <class Pred>
bool waitForEvent(Display* d, XEvent* out, Clock::time_point deadline, Pred pred) {
  auto match = [](Display*, XEvent* e, XPointer arg) -> Bool {
    return (*reinterpret_cast<Pred*>(arg))(*e) ? True : False;
  };
  for (;;) {
    // XCheckIfEvent also drains what has already arrived, so an empty answer means poll() cannot miss one.
    if (XCheckIfEvent(d, out, match, reinterpret_cast<XPointer>(&pred))) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    waitReadable(d, static_cast<int>(left));
  }
}

// A server timestamp, as ICCCM asks owners and requestors to use instead of CurrentTime: a zero-length
// append changes nothing but makes the server report the time in a PropertyNotify. `w` must select
// PropertyChangeMask.
std::optional<Time> serverTime(Display* d, Window w, Atom property);

struct Property {
  Atom type = None;  // None: the property does not exist
  int format = 0;
  std::string bytes;        // format 8 (and 16, as raw bytes)
  std::vector<long> items;  // format 32, as Xlib hands them out (one long each)
};
std::optional<Property> readProperty(Display* d, Window w, Atom property, bool remove);

std::string atomName(Display* d, Atom atom);
std::string untilNul(std::string_view text);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view s);
std::string latin1ToUtf8(std::string_view s);
// STRING is Latin-1 by definition; what it cannot hold becomes '?', as other X programs do.
std::string utf8ToLatin1(std::string_view s);
// Server times are 32-bit milliseconds that wrap; compare the difference, not the values.
bool isLaterOrSame(Time t, Time since);

}  // namespace vocadra::platform::x11sel
