// The CLIPBOARD selection of X11. X keeps no clipboard contents: whoever took the selection last answers
// every paste itself, for as long as it holds it. So text written here is served by a thread of its own,
// on its own connection, and keeps being served while the UI thread is busy (the paste command sleeps on it
// right after Ctrl+V), after the handle that wrote it is gone, and until another program takes the
// selection. Reading someone else's clipboard uses a short-lived connection on the caller's thread.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/linux/x11_clip_errors.h"
#include "platform/linux/x11_connection_loss.h"

namespace vocadra::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A selection owner that has not answered by then is taken as hung; readers give up rather than freeze.
constexpr auto kAnswerTimeout = std::chrono::seconds(1);
constexpr int kTakeAttempts = 6;
constexpr auto kTakeRetryPause = std::chrono::milliseconds(5);
// Above this, text goes out in INCR pieces even when the server would take it in one request: it keeps a
// reader from having to hold a huge property at once and the server from stalling on one request.
constexpr std::size_t kPieceCap = 256 * 1024;
// An INCR reader that stops deleting the property (it died, or gave up) must not pin the text forever.
constexpr auto kTransferIdleLimit = std::chrono::seconds(5);
// The serving thread answers in well under a millisecond; this only bounds a wedged X connection.
constexpr auto kTakeAnswerLimit = std::chrono::seconds(5);

struct Atoms {
  Atom clipboard, targets, multiple, timestamp, incr, utf8, text, mimeUtf8, mimePlain, atomPair, stamp,
      transfer;

  explicit Atoms(Display* d) {
    const char* names[] = {"CLIPBOARD",
                           "TARGETS",
                           "MULTIPLE",
                           "TIMESTAMP",
                           "INCR",
                           "UTF8_STRING",
                           "TEXT",
                           "text/plain;charset=utf-8",
                           "text/plain",
                           "ATOM_PAIR",
                           "VOCADRA_CLIPBOARD_STAMP",
                           "VOCADRA_CLIPBOARD_TRANSFER"};
    Atom* slots[] = {&clipboard, &targets,  &multiple,  &timestamp, &incr,  &utf8,
                     &text,      &mimeUtf8, &mimePlain, &atomPair,  &stamp, &transfer};
    constexpr int count = sizeof names / sizeof names[0];
    Atom got[count];
    XInternAtoms(d, const_cast<char**>(names), count, False, got);
    for (int i = 0; i < count; ++i) *slots[i] = got[i];
  }
};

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
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

// A server timestamp, as ICCCM asks owners and requestors to use instead of CurrentTime: a zero-length
// append changes nothing but makes the server report the time in a PropertyNotify. `w` must select
// PropertyChangeMask.
std::optional<Time> serverTime(Display* d, Window w, Atom property) {
  unsigned char nothing = 0;
  XChangeProperty(d, w, property, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
  XEvent e;
  if (!waitForEvent(d, &e, Clock::now() + kAnswerTimeout, [w, property](const XEvent& ev) {
        return ev.type == PropertyNotify && ev.xproperty.window == w && ev.xproperty.atom == property;
      }))
    return std::nullopt;
  return e.xproperty.time;
}

struct Property {
  Atom type = None;  // None: the property does not exist
  int format = 0;
  std::string bytes;        // format 8
  std::vector<long> items;  // format 32, as Xlib hands them out (one long each)
};

std::optional<Property> readProperty(Display* d, Window w, Atom property, bool remove) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The first call only learns the size, so the second can take it all, and delete it, in one go.
  if (XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  if (data) XFree(data);
  Property out;
  if (type == None) return out;
  const long length = static_cast<long>((after + 3) / 4);
  data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, length, remove ? True : False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success)
    return std::nullopt;
  out.type = type;
  out.format = format;
  if (data && format == 8) out.bytes.assign(reinterpret_cast<const char*>(data), count);
  if (data && format == 32)
    out.items.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
  if (data) XFree(data);
  return out;
}

std::string untilNul(std::string_view text) {
  return std::string(text.substr(0, text.find('\0')));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int extra = c < 0x80                   ? 0
                      : (c >= 0xC2 && c <= 0xDF) ? 1
                      : (c >= 0xE0 && c <= 0xEF) ? 2
                      : (c >= 0xF0 && c <= 0xF4) ? 3
                                                 : -1;
    if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) return false;
    std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

std::string latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// STRING is Latin-1 by definition; what it cannot hold becomes '?', as other X programs do.
std::string utf8ToLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len == 2 && i + 1 < s.size() && c >= 0xC2 && c <= 0xC3)
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
    else
      out += len == 1 ? static_cast<char>(c) : '?';
    i += len;
  }
  return out;
}

bool isLaterOrSame(Time t, Time since) {
  // Server times are 32-bit milliseconds that wrap; compare the difference, not the values.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(t) - static_cast<std::uint32_t>(since)) >= 0;
}

// Owns CLIPBOARD for the whole process. Every Xlib call on its connection happens on its own thread;
// other threads talk to it through the request queue and a wake-up pipe. It is started on first use and
// never destroyed: the selection belongs to the process, not to one Clipboard handle, and a thread parked
// in poll() costs nothing at exit while joining it could only delay exit.
class SelectionOwner {
 public:
  // The running owner, started on first call; nullptr with `error` set when the display cannot be opened.
  static SelectionOwner* get(std::string& error) {
    std::lock_guard lock(registryMutex());
    SelectionOwner*& owner = instance();
    if (owner) return owner;
    Display* d = XOpenDisplay(nullptr);
    surviveConnectionLoss(d);
    if (!d) {
      const char* name = XDisplayName(nullptr);
      error = std::string("cannot open the X display for the clipboard: ") +
              (name && *name ? name : "DISPLAY is not set");
      return nullptr;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      XCloseDisplay(d);
      error = "cannot start the clipboard: no pipe for its thread";
      return nullptr;
    }
    owner = new SelectionOwner(d, wake);
    std::thread(&SelectionOwner::run, owner).detach();
    return owner;
  }

  // What we serve when `window` is our window and we still hold the selection.
  static std::shared_ptr<const std::string> servedBy(Window window) {
    std::lock_guard lock(registryMutex());
    SelectionOwner* owner = instance();
    if (!owner || owner->window_ != window) return nullptr;
    std::lock_guard served(owner->mutex_);
    return owner->text_;
  }

  std::optional<std::string> take(std::string text) {
    auto request = std::make_shared<TakeRequest>();
    request->text = std::make_shared<const std::string>(std::move(text));
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    wake();
    if (!answered_.wait_for(lock, kTakeAnswerLimit, [&] { return request->done; }))
      return "the clipboard could not be taken: the X server does not answer";
    return request->error;
  }

  bool waitUntilRead(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return read_.wait_for(lock, limit, [&] { return text_ && lastRead_ == text_; });
  }

 private:
  struct TakeRequest {
    std::shared_ptr<const std::string> text;
    std::optional<std::string> error;
    bool done = false;
  };
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point touched;
  };

  SelectionOwner(Display* d, const int wake[2]) : d_(d), atoms_(d), wakeRead_(wake[0]), wakeWrite_(wake[1]) {
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d_, window_, PropertyChangeMask);
    const long maxRequest = XExtendedMaxRequestSize(d_) ? XExtendedMaxRequestSize(d_) : XMaxRequestSize(d_);
    // Room for the ChangeProperty request's own header.
    piece_ = std::min<std::size_t>(kPieceCap, static_cast<std::size_t>(maxRequest) * 4 - 64);
    XFlush(d_);
  }

  static std::mutex& registryMutex() {
    static std::mutex m;
    return m;
  }
  static SelectionOwner*& instance() {
    static SelectionOwner* owner = nullptr;
    return owner;
  }

  void wake() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(wakeWrite_, &byte, 1);  // a full pipe already means "wake up"
  }

  void run() {
    QuietX11Errors quiet(d_);
    const int xfd = ConnectionNumber(d_);
    for (;;) {
      takeRequested();
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        handle(e);
      }
      dropIdleTransfers();
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      poll(fds, 2, transfers_.empty() ? -1 : 1000);
      // The server went away: the thread stops (it is never joined; see above).
      // Any further call on the dead connection would end the process from this thread; requests from
      // here on time out with their error.
      if (fds[0].revents & (POLLHUP | POLLERR)) return;
      if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(wakeRead_, drain, sizeof drain) > 0) {
        }
      }
    }
  }

  void takeRequested() {
    std::deque<std::shared_ptr<TakeRequest>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(requests_);
    }
    if (batch.empty()) return;
    for (auto& request : batch) {
      request->error = takeSelection(request->text);
      std::lock_guard lock(mutex_);
      request->done = true;
    }
    answered_.notify_all();
  }

  std::optional<std::string> takeSelection(std::shared_ptr<const std::string> text) {
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(kTakeRetryPause);
      const std::optional<Time> now = serverTime(d_, window_, atoms_.stamp);
      if (!now) continue;
      XSetSelectionOwner(d_, atoms_.clipboard, window_, *now);
      // The server ignores the call when another client took the selection with a later time.
      if (XGetSelectionOwner(d_, atoms_.clipboard) != window_) continue;
      std::lock_guard lock(mutex_);
      text_ = text;
      since_ = *now;
      return std::nullopt;
    }
    return "the clipboard could not be taken: another program holds it";
  }

  void handle(const XEvent& e) {
    switch (e.type) {
      case SelectionRequest:
        answer(e.xselectionrequest);
        break;
      case SelectionClear:
        // A clear queued before our latest take is stale; the server's word on the owner decides.
        if (e.xselectionclear.selection == atoms_.clipboard &&
            XGetSelectionOwner(d_, atoms_.clipboard) != window_) {
          std::lock_guard lock(mutex_);
          text_.reset();
        }
        break;
      case PropertyNotify:
        if (e.xproperty.state == PropertyDelete) sendNextPiece(e.xproperty.window, e.xproperty.atom);
        break;
      default:
        break;
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    std::shared_ptr<const std::string> text;
    Time since;
    {
      std::lock_guard lock(mutex_);
      text = text_;
      since = since_;
    }
    // ICCCM: refuse requests made with a time before we became owner; they were meant for the previous one.
    const bool current = request.time == CurrentTime || isLaterOrSame(request.time, since);
    if (text && request.selection == atoms_.clipboard && current) {
      // Clients from before ICCCM leave the property None; the target then doubles as the property.
      const Atom property = request.property == None ? request.target : request.property;
      if (request.target == atoms_.multiple) {
        if (request.property != None && convertMultiple(request.requestor, property, text))
          reply.property = property;
      } else if (convert(request.requestor, request.target, property, text)) {
        reply.property = property;
      }
    }
    XSendEvent(d_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  bool convert(Window requestor, Atom target, Atom property, const std::shared_ptr<const std::string>& text) {
    if (target == atoms_.targets) {
      const Atom offered[] = {atoms_.targets, atoms_.multiple, atoms_.timestamp, atoms_.utf8,
                              XA_STRING,      atoms_.text,     atoms_.mimeUtf8,  atoms_.mimePlain};
      XChangeProperty(d_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), sizeof offered / sizeof offered[0]);
      return true;
    }
    if (target == atoms_.timestamp) {
      long since;
      {
        std::lock_guard lock(mutex_);
        since = static_cast<long>(since_);
      }
      XChangeProperty(d_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&since), 1);
      return true;
    }
    bool sent = false;
    if (target == XA_STRING)
      sent =
          sendText(requestor, property, XA_STRING, std::make_shared<const std::string>(utf8ToLatin1(*text)));
    // TEXT lets the owner choose the encoding; UTF-8 is what every current reader understands.
    else if (target == atoms_.utf8 || target == atoms_.text)
      sent = sendText(requestor, property, atoms_.utf8, text);
    else if (target == atoms_.mimeUtf8 || target == atoms_.mimePlain)
      sent = sendText(requestor, property, target, text);
    if (sent) markRead(text);
    return sent;
  }

  void markRead(const std::shared_ptr<const std::string>& text) {
    {
      std::lock_guard lock(mutex_);
      lastRead_ = text;
    }
    read_.notify_all();
  }

  bool convertMultiple(Window requestor, Atom property, const std::shared_ptr<const std::string>& text) {
    const std::optional<Property> pairs = readProperty(d_, requestor, property, false);
    if (!pairs || pairs->format != 32 || pairs->items.empty() || pairs->items.size() % 2) return false;
    std::vector<long> answered = pairs->items;
    for (std::size_t i = 0; i < answered.size(); i += 2) {
      const auto target = static_cast<Atom>(answered[i]);
      const auto into = static_cast<Atom>(answered[i + 1]);
      // Failed conversions are reported by replacing their property with None, as ICCCM describes.
      if (target == atoms_.multiple || into == None || !convert(requestor, target, into, text))
        answered[i + 1] = None;
    }
    XChangeProperty(d_, requestor, property, pairs->type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(answered.data()),
                    static_cast<int>(answered.size()));
    return true;
  }

  bool sendText(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data) {
    if (data->size() <= piece_) {
      XChangeProperty(d_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
      return true;
    }
    // INCR: announce the size, then hand out one piece each time the reader deletes the property. The
    // transfer keeps its own reference, so a later write does not change a paste already under way.
    const bool watched = std::any_of(transfers_.begin(), transfers_.end(),
                                     [&](const Transfer& t) { return t.requestor == requestor; });
    if (!watched) XSelectInput(d_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(data->size());
    XChangeProperty(d_, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    std::erase_if(transfers_,
                  [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    transfers_.push_back({requestor, property, type, std::move(data), 0, Clock::now()});
    return true;
  }

  void sendNextPiece(Window requestor, Atom property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    if (it == transfers_.end()) return;
    const std::size_t n = std::min(piece_, it->data->size() - it->offset);
    XChangeProperty(d_, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data->data() + it->offset),
                    static_cast<int>(n));
    it->offset += n;
    it->touched = Clock::now();
    // The zero-length piece just written ends the transfer.
    if (n == 0) endTransfer(it);
  }

  void endTransfer(std::vector<Transfer>::iterator it) {
    const Window requestor = it->requestor;
    transfers_.erase(it);
    const bool stillWatched = std::any_of(transfers_.begin(), transfers_.end(),
                                          [&](const Transfer& t) { return t.requestor == requestor; });
    if (!stillWatched) XSelectInput(d_, requestor, NoEventMask);
  }

  void dropIdleTransfers() {
    const auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (now - it->touched > kTransferIdleLimit) {
        endTransfer(it);
        it = transfers_.begin();
      } else {
        ++it;
      }
    }
  }

  Display* const d_;
  const Atoms atoms_;
  const int wakeRead_, wakeWrite_;
  Window window_ = None;
  std::size_t piece_ = kPieceCap;
  std::vector<Transfer> transfers_;  // serving thread only

  std::mutex mutex_;  // guards what follows
  std::condition_variable answered_;
  std::condition_variable read_;
  std::deque<std::shared_ptr<TakeRequest>> requests_;
  std::shared_ptr<const std::string> text_;      // set while we own CLIPBOARD
  std::shared_ptr<const std::string> lastRead_;  // the text another program last asked for
  Time since_ = CurrentTime;                     // when we took it
};

enum class Outcome { Data, Refused, NoAnswer };

struct Conversion {
  explicit Conversion(Outcome o, Atom t = None, std::string b = {})
      : outcome(o), type(t), bytes(std::move(b)) {}
  Outcome outcome;
  Atom type;
  std::string bytes;
};

Conversion convertSelection(Display* d, const Atoms& atoms, Window w, Atom target, Time time) {
  XDeleteProperty(d, w, atoms.transfer);
  XConvertSelection(d, atoms.clipboard, target, atoms.transfer, w, time);
  XEvent e;
  if (!waitForEvent(d, &e, Clock::now() + kAnswerTimeout, [w](const XEvent& ev) {
        return ev.type == SelectionNotify && ev.xselection.requestor == w;
      }))
    return Conversion(Outcome::NoAnswer);
  if (e.xselection.property == None) return Conversion(Outcome::Refused);
  const Atom property = e.xselection.property;
  std::optional<Property> first = readProperty(d, w, property, true);
  if (!first || first->type == None) return Conversion(Outcome::Refused);
  if (first->type != atoms.incr) return Conversion(Outcome::Data, first->type, std::move(first->bytes));

  // INCR: every new value is the next piece; an empty one ends the text. A notice can be older than the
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
  }
}

class X11Clipboard final : public Clipboard {
 public:
  std::optional<std::string> readText() override {
    Display* d = XOpenDisplay(nullptr);
    surviveConnectionLoss(d);
    if (!d) return std::nullopt;
    std::optional<std::string> text;
    {
      QuietX11Errors quiet(d);  // also over XCloseDisplay, which flushes and can still report an error
      text = readFrom(d);
      XCloseDisplay(d);
    }
    if (!text) return std::nullopt;
    std::string cut = untilNul(*text);
    if (!isUtf8(cut)) return std::nullopt;
    return cut;
  }

  std::optional<std::string> writeText(const std::string& text) override {
    std::string error;
    SelectionOwner* owner = SelectionOwner::get(error);
    if (!owner) return error;
    // Readers elsewhere see the text only up to a NUL, so that is all that is offered.
    return owner->take(untilNul(text));
  }

  bool waitUntilRead(std::chrono::milliseconds limit) override {
    std::string error;
    SelectionOwner* owner = SelectionOwner::get(error);
    return owner && owner->waitUntilRead(limit);
  }

 private:
  static std::optional<std::string> readFrom(Display* d) {
    const Atoms atoms(d);
    const Window owner = XGetSelectionOwner(d, atoms.clipboard);
    if (owner == None) return std::nullopt;
    // Our own text needs no round trip through the server (a megabyte would otherwise travel twice).
    if (auto ours = SelectionOwner::servedBy(owner)) return *ours;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    const std::optional<Time> now = serverTime(d, w, atoms.stamp);
    if (!now) return std::nullopt;
    for (const Atom target : {atoms.utf8, static_cast<Atom>(XA_STRING)}) {
      Conversion c = convertSelection(d, atoms, w, target, *now);
      if (c.outcome == Outcome::NoAnswer) return std::nullopt;  // a hung owner will not answer STRING either
      if (c.outcome == Outcome::Refused) continue;
      if (c.type == XA_STRING) return latin1ToUtf8(c.bytes);
      if (c.type == atoms.utf8) return std::move(c.bytes);
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Clipboard> makeClipboard() {
  return std::make_unique<X11Clipboard>();
}

}  // namespace vocadra::platform
