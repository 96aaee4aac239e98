// The X11 clipboard: CLIPBOARD (and PRIMARY for the terminals that paste it) served by the selection
// owner thread (x11_selection_owner.cpp); reading someone else's selection uses a short-lived connection
// on the caller's thread.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

#include "platform/clipboard.h"
#include "platform/linux/session.h"
#include "platform/linux/x11_clip_errors.h"
#include "platform/linux/x11_connection_loss.h"
#include "platform/linux/x11_selection_owner.h"
#include "platform/linux/x11_selection_util.h"

namespace vocadra::platform {
namespace {

using namespace x11sel;

// Owners that answer slowly (an image encoded anew for every format asked) must not hold a paste up for
// long: what has not been read by then is not kept.
constexpr auto kSnapshotBudget = std::chrono::seconds(2);

enum class Outcome { Data, Refused, NoAnswer, TooLarge };

struct Conversion {
  explicit Conversion(Outcome o, Atom t = None, std::string b = {})
      : outcome(o), type(t), bytes(std::move(b)) {}
  Outcome outcome;
  Atom type;
  std::string bytes;
  std::vector<long> items;
};

// One conversion of `selection` into `target`, INCR included; an INCR transfer announcing more than
// `limit` bytes is abandoned before its data travels.
Conversion convertSelection(Display* d, const Atoms& atoms, Window w, Atom selection, Atom target, Time time,
                            std::size_t limit = SIZE_MAX) {
  XDeleteProperty(d, w, atoms.transfer);
  XConvertSelection(d, selection, target, atoms.transfer, w, time);
  XEvent e;
  if (!waitForEvent(d, &e, Clock::now() + kAnswerTimeout, [w](const XEvent& ev) {
        return ev.type == SelectionNotify && ev.xselection.requestor == w;
      }))
    return Conversion(Outcome::NoAnswer);
  if (e.xselection.property == None) return Conversion(Outcome::Refused);
  const Atom property = e.xselection.property;
  std::optional<Property> first = readProperty(d, w, property, true);
  if (!first || first->type == None) return Conversion(Outcome::Refused);
  if (first->type != atoms.incr) {
    Conversion out(Outcome::Data, first->type, std::move(first->bytes));
    out.items = std::move(first->items);
    return out;
  }
  if (!first->items.empty() && static_cast<unsigned long>(first->items[0]) > limit) {
    XFlush(d);
    return Conversion(Outcome::TooLarge);
  }

  // INCR: every new value is the next piece; an empty one ends the data. A notice can be older than the
  // piece it announces was read, so an absent property is simply waited past.
  Conversion out(Outcome::Data);
  for (;;) {
    if (!waitForEvent(d, &e, Clock::now() + kAnswerTimeout, [w, property](const XEvent& ev) {
          return ev.type == PropertyNotify && ev.xproperty.window == w && ev.xproperty.atom == property &&
                 ev.xproperty.state == PropertyNewValue;
        }))
      return Conversion(Outcome::NoAnswer);
    std::optional<Property> piece = readProperty(d, w, property, true);
    if (!piece) return Conversion(Outcome::NoAnswer);
    if (piece->type == None) continue;
    if (piece->bytes.empty()) return out;
    out.type = piece->type;
    out.bytes += piece->bytes;
    if (out.bytes.size() > limit) return Conversion(Outcome::TooLarge);
  }
}

// A short-lived requestor on its own connection.
class Reader {
 public:
  Reader() : d_(XOpenDisplay(nullptr)) {
    surviveConnectionLoss(d_);
    if (!d_) return;
    quiet_.emplace(d_);
    atoms_.emplace(d_);
  }
  ~Reader() {
    if (d_) XCloseDisplay(d_);  // under quiet_, which flushes and can still report an error
    quiet_.reset();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool open() const { return d_ != nullptr; }
  Display* display() const { return d_; }
  const Atoms& atoms() const { return *atoms_; }

  // The window and server time conversions are asked with; false when the server does not answer.
  bool prepare() {
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d_, w_, PropertyChangeMask);
    const std::optional<Time> now = serverTime(d_, w_, atoms_->stamp);
    if (now) time_ = *now;
    return now.has_value();
  }

  Conversion convert(Atom selection, Atom target, std::size_t limit = SIZE_MAX) {
    return convertSelection(d_, *atoms_, w_, selection, target, time_, limit);
  }

  // The text of the selection as UTF-8 (UTF8_STRING, else Latin-1 STRING); nothing when there is none
  // or the owner does not answer.
  std::optional<std::string> text(Atom selection, bool* hung = nullptr) {
    for (const Atom target : {atoms_->utf8, static_cast<Atom>(XA_STRING)}) {
      Conversion c = convert(selection, target);
      if (c.outcome == Outcome::NoAnswer) {
        if (hung) *hung = true;
        return std::nullopt;  // a hung owner will not answer STRING either
      }
      if (c.outcome != Outcome::Data) continue;
      if (c.type == XA_STRING) return latin1ToUtf8(c.bytes);
      if (c.type == atoms_->utf8) return std::move(c.bytes);
    }
    return std::nullopt;
  }

 private:
  Display* d_;
  std::optional<QuietX11Errors> quiet_;
  std::optional<Atoms> atoms_;
  Window w_ = None;
  Time time_ = CurrentTime;
};

std::optional<std::string> validText(std::optional<std::string> raw) {
  if (!raw) return std::nullopt;
  std::string cut = untilNul(*raw);
  if (!isUtf8(cut)) return std::nullopt;
  return cut;
}

ClipboardSnapshot snapshotOfOurs(Display* d, const Served& served, std::size_t cap) {
  ClipboardSnapshot out;
  if (served.text) out.items.push_back({"UTF8_STRING", *served.text});
  if (served.hidden) out.items.push_back({"x-kde-passwordManagerHint", "secret"});
  for (const auto& [format, bytes] : served.raw) out.items.push_back({atomName(d, format), *bytes});
  for (const ClipboardItem& item : out.items) out.fullSize += item.data.size();
  if (out.fullSize > cap) {
    out.textOnly = true;
    std::erase_if(out.items, [](const ClipboardItem& item) { return item.format != "UTF8_STRING"; });
  }
  return out;
}

class X11Clipboard final : public Clipboard {
 public:
  std::optional<std::string> readText() override {
    Reader r;
    if (!r.open()) return std::nullopt;
    const Window owner = XGetSelectionOwner(r.display(), r.atoms().clipboard);
    if (owner == None) return std::nullopt;
    // Our own text needs no round trip through the server (a megabyte would otherwise travel twice).
    if (auto ours = servedBy(owner, false)) return ours->text ? validText(*ours->text) : std::nullopt;
    if (!r.prepare()) return std::nullopt;
    return validText(r.text(r.atoms().clipboard));
  }

  std::optional<std::string> offerText(const std::string& text, const TextOffer& how) override {
    auto served = std::make_shared<Served>();
    served->offer = nextOffer();
    // Readers elsewhere see the text only up to a NUL, so that is all that is offered.
    served->text = std::make_shared<const std::string>(untilNul(text));
    served->hidden = how.hideFromHistory;
    if (how.alsoPrimary)
      if (auto error = takeSelection(true, served)) return error;
    return takeSelection(false, std::move(served));
  }

  std::optional<ClipboardSnapshot> snapshot(Selection selection, std::size_t cap) override {
    const bool primary = selection == Selection::Primary;
    Reader r;
    if (!r.open()) return std::nullopt;
    const Atom name = r.atoms().selection(primary);
    const Window owner = XGetSelectionOwner(r.display(), name);
    if (owner == None) return std::nullopt;
    if (auto ours = servedBy(owner, primary)) return snapshotOfOurs(r.display(), *ours, cap);
    if (!r.prepare()) return std::nullopt;

    ClipboardSnapshot out;
    bool hung = false;
    if (auto text = validText(r.text(name, &hung))) out.items.push_back({"UTF8_STRING", std::move(*text)});
    if (hung) return std::nullopt;
    const std::size_t textSize = out.items.empty() ? 0 : out.items[0].data.size();
    out.fullSize = textSize;

    const Conversion targets = r.convert(name, r.atoms().targets);
    const auto deadline = Clock::now() + kSnapshotBudget;
    std::vector<ClipboardItem> others;
    for (const long item : targets.outcome == Outcome::Data ? targets.items : std::vector<long>{}) {
      const auto target = static_cast<Atom>(item);
      if (r.atoms().isMeta(target) || r.atoms().isText(target)) continue;
      if (Clock::now() > deadline) break;
      const std::size_t room = cap > out.fullSize ? cap - out.fullSize : 0;
      Conversion c = r.convert(name, target, room);
      if (c.outcome == Outcome::NoAnswer) break;
      if (c.outcome == Outcome::TooLarge) {
        out.textOnly = true;
        out.fullSize = cap + 1;
        break;
      }
      if (c.outcome != Outcome::Data || c.type == r.atoms().incr) continue;
      out.fullSize += c.bytes.size();
      others.push_back({atomName(r.display(), target), std::move(c.bytes)});
    }
    if (out.fullSize > cap) out.textOnly = true;
    if (!out.textOnly)
      for (ClipboardItem& item : others) out.items.push_back(std::move(item));
    if (out.items.empty()) return std::nullopt;
    return out;
  }

  std::optional<std::string> restore(Selection selection, const ClipboardSnapshot& snapshot) override {
    const bool primary = selection == Selection::Primary;
    if (snapshot.items.empty()) return takeSelection(primary, nullptr);
    Reader r;
    if (!r.open()) return "cannot open the X display for the clipboard";
    auto served = std::make_shared<Served>();
    for (const ClipboardItem& item : snapshot.items) {
      if (item.format == "UTF8_STRING") {
        served->text = std::make_shared<const std::string>(item.data);
      } else if (item.format == "x-kde-passwordManagerHint" && item.data == "secret") {
        served->hidden = true;
      } else {
        const Atom format = XInternAtom(r.display(), item.format.c_str(), False);
        served->raw.emplace_back(format, std::make_shared<const std::string>(item.data));
      }
    }
    return takeSelection(primary, std::move(served));
  }

  bool waitUntilRead(std::chrono::milliseconds limit) override { return waitUntilOfferRead(limit); }
};

}  // namespace

std::unique_ptr<Clipboard> makeX11Clipboard() {
  return std::make_unique<X11Clipboard>();
}

}  // namespace vocadra::platform
