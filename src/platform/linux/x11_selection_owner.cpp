// The serving thread of the selections. Every Xlib call on its connection happens on that thread; other
// threads talk to it through the request queue and a wake-up pipe.
#include "platform/linux/x11_selection_owner.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/linux/x11_clip_errors.h"
#include "platform/linux/x11_connection_loss.h"
#include "platform/linux/x11_selection_util.h"

namespace vocadra::platform::x11sel {
namespace {

constexpr int kTakeAttempts = 6;
constexpr auto kTakeRetryPause = std::chrono::milliseconds(5);
// Above this, data goes out in INCR pieces even when the server would take it in one request: it keeps a
// reader from having to hold a huge property at once and the server from stalling on one request.
constexpr std::size_t kPieceCap = 256 * 1024;
// An INCR reader that stops deleting the property (it died, or gave up) must not pin the data forever.
constexpr auto kTransferIdleLimit = std::chrono::seconds(5);
// The serving thread answers in well under a millisecond; this only bounds a wedged X connection.
constexpr auto kTakeAnswerLimit = std::chrono::seconds(5);

class Owner {
 public:
  static Owner* get(std::string& error) {
    std::lock_guard lock(registryMutex());
    Owner*& owner = instance();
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
    owner = new Owner(d, wake);
    std::thread(&Owner::run, owner).detach();
    return owner;
  }

  static std::shared_ptr<const Served> servedBy(Window window, bool primary) {
    std::lock_guard lock(registryMutex());
    Owner* owner = instance();
    if (!owner || owner->window_ != window) return nullptr;
    std::lock_guard served(owner->mutex_);
    return owner->served_[primary];
  }

  std::optional<std::string> take(bool primary, std::shared_ptr<const Served> what) {
    auto request = std::make_shared<TakeRequest>();
    request->primary = primary;
    request->what = std::move(what);
    std::unique_lock lock(mutex_);
    requests_.push_back(request);
    wake();
    if (!answered_.wait_for(lock, kTakeAnswerLimit, [&] { return request->done; }))
      return "the clipboard could not be taken: the X server does not answer";
    return request->error;
  }

  std::uint64_t nextOffer() {
    std::lock_guard lock(mutex_);
    return ++offers_;
  }

  bool waitUntilRead(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return read_.wait_for(lock, limit, [&] { return lastOffer_ != 0 && readOffer_ == lastOffer_; });
  }

 private:
  struct TakeRequest {
    bool primary = false;
    std::shared_ptr<const Served> what;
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

  Owner(Display* d, const int wake[2]) : d_(d), atoms_(d), wakeRead_(wake[0]), wakeWrite_(wake[1]) {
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
  static Owner*& instance() {
    static Owner* owner = nullptr;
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
      // The server went away: the thread stops (it is never joined; see above). Any further call on the
      // dead connection would end the process from this thread; requests from here on time out.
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
      request->error = request->what ? takeSelection(request->primary, request->what)
                                     : (release(request->primary), std::nullopt);
      std::lock_guard lock(mutex_);
      request->done = true;
    }
    answered_.notify_all();
  }

  std::optional<std::string> takeSelection(bool primary, std::shared_ptr<const Served> what) {
    const Atom selection = atoms_.selection(primary);
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(kTakeRetryPause);
      const std::optional<Time> now = serverTime(d_, window_, atoms_.stamp);
      if (!now) continue;
      XSetSelectionOwner(d_, selection, window_, *now);
      // The server ignores the call when another client took the selection with a later time.
      if (XGetSelectionOwner(d_, selection) != window_) continue;
      std::lock_guard lock(mutex_);
      if (what->offer) lastOffer_ = what->offer;
      served_[primary] = std::move(what);
      since_[primary] = *now;
      return std::nullopt;
    }
    return "the clipboard could not be taken: another program holds it";
  }

  void release(bool primary) {
    const Atom selection = atoms_.selection(primary);
    if (XGetSelectionOwner(d_, selection) == window_) {
      const std::optional<Time> now = serverTime(d_, window_, atoms_.stamp);
      XSetSelectionOwner(d_, selection, None, now.value_or(CurrentTime));
      XFlush(d_);
    }
    std::lock_guard lock(mutex_);
    served_[primary].reset();
  }

  void handle(const XEvent& e) {
    switch (e.type) {
      case SelectionRequest:
        answer(e.xselectionrequest);
        break;
      case SelectionClear: {
        // A clear queued before our latest take is stale; the server's word on the owner decides.
        const Atom selection = e.xselectionclear.selection;
        if ((selection == atoms_.clipboard || selection == atoms_.primary) &&
            XGetSelectionOwner(d_, selection) != window_) {
          std::lock_guard lock(mutex_);
          served_[selection == atoms_.primary].reset();
        }
        break;
      }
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
    const bool primary = request.selection == atoms_.primary;
    std::shared_ptr<const Served> what;
    Time since;
    {
      std::lock_guard lock(mutex_);
      if (primary || request.selection == atoms_.clipboard) what = served_[primary];
      since = since_[primary];
    }
    // ICCCM: refuse requests made with a time before we became owner; they were meant for the previous one.
    const bool current = request.time == CurrentTime || isLaterOrSame(request.time, since);
    if (what && current) {
      // Clients from before ICCCM leave the property None; the target then doubles as the property.
      const Atom property = request.property == None ? request.target : request.property;
      if (request.target == atoms_.multiple) {
        if (request.property != None && convertMultiple(request.requestor, property, *what, since))
          reply.property = property;
      } else if (convert(request.requestor, request.target, property, *what, since)) {
        reply.property = property;
      }
    }
    XSendEvent(d_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  bool convert(Window requestor, Atom target, Atom property, const Served& what, Time since) {
    if (target == atoms_.targets) {
      std::vector<Atom> offered{atoms_.targets, atoms_.multiple, atoms_.timestamp};
      if (what.text)
        offered.insert(offered.end(),
                       {atoms_.utf8, XA_STRING, atoms_.text, atoms_.mimeUtf8, atoms_.mimePlain});
      if (what.hidden) offered.push_back(atoms_.passwordHint);
      for (const auto& [format, bytes] : what.raw) offered.push_back(format);
      XChangeProperty(d_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()),
                      static_cast<int>(offered.size()));
      return true;
    }
    if (target == atoms_.timestamp) {
      const long value = static_cast<long>(since);
      XChangeProperty(d_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
      return true;
    }
    if (target == atoms_.passwordHint && what.hidden) {
      static const auto secret = std::make_shared<const std::string>("secret");
      return sendData(requestor, property, target, secret);
    }
    if (what.text && atoms_.isText(target) && target != atoms_.compoundText) {
      bool sent = false;
      if (target == XA_STRING)
        sent = sendData(requestor, property, XA_STRING,
                        std::make_shared<const std::string>(utf8ToLatin1(*what.text)));
      // TEXT lets the owner choose the encoding; UTF-8 is what every current reader understands.
      else if (target == atoms_.utf8 || target == atoms_.text)
        sent = sendData(requestor, property, atoms_.utf8, what.text);
      else
        sent = sendData(requestor, property, target, what.text);
      if (sent && what.offer) markRead(what.offer);
      return sent;
    }
    for (const auto& [format, bytes] : what.raw)
      if (format == target) return sendData(requestor, property, target, bytes);
    return false;
  }

  void markRead(std::uint64_t offer) {
    {
      std::lock_guard lock(mutex_);
      readOffer_ = std::max(readOffer_, offer);
    }
    read_.notify_all();
  }

  bool convertMultiple(Window requestor, Atom property, const Served& what, Time since) {
    const std::optional<Property> pairs = readProperty(d_, requestor, property, false);
    if (!pairs || pairs->format != 32 || pairs->items.empty() || pairs->items.size() % 2) return false;
    std::vector<long> answered = pairs->items;
    for (std::size_t i = 0; i < answered.size(); i += 2) {
      const auto target = static_cast<Atom>(answered[i]);
      const auto into = static_cast<Atom>(answered[i + 1]);
      // Failed conversions are reported by replacing their property with None, as ICCCM describes.
      if (target == atoms_.multiple || into == None || !convert(requestor, target, into, what, since))
        answered[i + 1] = None;
    }
    XChangeProperty(d_, requestor, property, pairs->type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(answered.data()),
                    static_cast<int>(answered.size()));
    return true;
  }

  bool sendData(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data) {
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
  std::shared_ptr<const Served> served_[2];     // [primary]: set while we own the selection
  Time since_[2] = {CurrentTime, CurrentTime};  // when we took it
  std::uint64_t offers_ = 0;                    // offers numbered so far
  std::uint64_t lastOffer_ = 0;                 // the last offer taken
  std::uint64_t readOffer_ = 0;                 // the newest offer another program read
};

}  // namespace

std::optional<std::string> takeSelection(bool primary, std::shared_ptr<const Served> what) {
  std::string error;
  Owner* owner = Owner::get(error);
  if (!owner) return error;
  return owner->take(primary, std::move(what));
}

std::shared_ptr<const Served> servedBy(Window owner, bool primary) {
  return Owner::servedBy(owner, primary);
}

std::uint64_t nextOffer() {
  std::string error;
  Owner* owner = Owner::get(error);
  return owner ? owner->nextOffer() : 0;
}

bool waitUntilOfferRead(std::chrono::milliseconds limit) {
  std::string error;
  Owner* owner = Owner::get(error);
  return owner && owner->waitUntilRead(limit);
}

}  // namespace vocadra::platform::x11sel
