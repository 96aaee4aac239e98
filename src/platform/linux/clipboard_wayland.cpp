// The Wayland clipboard through the wlr data-control protocol, which lets a program without a focused
// window read and set the selections (wlroots compositors, KDE).
//
// As on X11 the compositor keeps no contents: the program that set a selection sends its bytes to every
// reader, for as long as the selection is its. So one thread of the process owns a connection of its own
// and serves it; callers hand their work to it and wait. Bytes go out on threads of their own, so a
// reader that stops reading holds up nobody. A read of someone else's selection is asked for on the
// serving thread and read on the caller's, with a deadline.
//
// Threads: the serving thread alone touches the Wayland objects. Locks: `mutex_` guards the task queue
// and the read notices; the selection state is the serving thread's.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/session.h"
#include "platform/linux/wayland_client.h"
#include "platform/linux/x11_selection_util.h"

namespace vocadra::platform {
namespace {

using Clock = std::chrono::steady_clock;
using x11sel::isUtf8;
using x11sel::untilNul;

// A selection owner that has sent nothing for this long is taken as hung.
constexpr auto kAnswerTimeout = std::chrono::seconds(1);
// Owners that answer slowly must not hold a paste up for long: what has not been read by then is not kept.
constexpr auto kSnapshotBudget = std::chrono::seconds(2);

constexpr std::array<const char*, 4> kTextTypes = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                                   "TEXT"};
constexpr const char* kHiddenType = "x-kde-passwordManagerHint";

bool isTextType(const std::string& type) {
  return std::find(kTextTypes.begin(), kTextTypes.end(), type) != kTextTypes.end() || type == "STRING" ||
         type == "text/plain;charset=UTF-8";
}

// What one of our sources offers: every type with its bytes.
struct Content {
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> types;
  std::shared_ptr<const std::string> text;  // also among `types`; null when there is none
  std::uint64_t offer = 0;                  // non-zero for a text a paste offered
};

// Writes all of `bytes` to `fd` and closes it; a reader that went away ends the write.
void sendBytes(int fd, std::shared_ptr<const std::string> bytes) {
  std::thread([fd, bytes = std::move(bytes)] {
    std::size_t done = 0;
    while (done < bytes->size()) {
      const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }).detach();
}

enum class ReadOutcome { Data, NoAnswer, TooLarge };

// Everything the owner writes into `fd` until it closes it, at most `limit` bytes; closes `fd`.
ReadOutcome readAll(int fd, std::string& out, std::size_t limit) {
  ReadOutcome outcome = ReadOutcome::Data;
  auto deadline = Clock::now() + kAnswerTimeout;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      outcome = ReadOutcome::NoAnswer;
      break;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      outcome = ReadOutcome::TooLarge;
      break;
    }
    deadline = Clock::now() + kAnswerTimeout;  // a large transfer that keeps coming is not hung
  }
  ::close(fd);
  return outcome;
}

class DataControlServer {
 public:
  // Never destroyed: its thread serves until the process ends, past every static destructor.
  static DataControlServer& instance() {
    static DataControlServer* server = new DataControlServer;
    return *server;
  }

  // Runs `work` on the serving thread and answers what it returns; `fallback` when the connection is gone.
  template <class T>
  T call(std::function<T()> work, T fallback) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    std::future<T> result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      if (!alive_) return fallback;
      tasks_.push_back([task] { (*task)(); });
    }
    const std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) != sizeof one) return fallback;
    return result.get();
  }

  // A snapshot of the current selection's types, and whether the selection is ours; serving thread only.
  struct Current {
    bool exists = false;
    std::shared_ptr<const Content> ours;
    std::vector<std::string> types;
  };
  Current current(bool primary) {
    Current out;
    const int i = primary ? 1 : 0;
    if (ours_[i].source) {
      out.exists = true;
      out.ours = ours_[i].content;
    } else if (selection_[i]) {
      out.exists = true;
      out.types = offers_[selection_[i]];
    }
    return out;
  }

  // Asks the owner of the selection for `type`; the end to read it from, or -1. Serving thread only.
  int receive(bool primary, const std::string& type) {
    zwlr_data_control_offer_v1* offer = selection_[primary ? 1 : 0];
    int fds[2];
    if (!offer || ::pipe2(fds, O_CLOEXEC) != 0) return -1;
    zwlr_data_control_offer_v1_receive(offer, type.c_str(), fds[1]);
    ::close(fds[1]);
    wl_display_flush(client_.display());
    return fds[0];
  }

  // Takes the selection with `content`, or gives it up (null) if it is ours. Serving thread only.
  std::optional<std::string> take(bool primary, std::shared_ptr<const Content> content) {
    if (primary && client_.dataControlVersion() < 2)
      return content ? std::optional<std::string>("the compositor has no primary selection for us")
                     : std::nullopt;
    const int i = primary ? 1 : 0;
    zwlr_data_control_source_v1* source = nullptr;
    if (content) {
      source = zwlr_data_control_manager_v1_create_data_source(client_.dataControl());
      static const zwlr_data_control_source_v1_listener listener{&DataControlServer::onSend,
                                                                 &DataControlServer::onCancelled};
      zwlr_data_control_source_v1_add_listener(source, &listener, this);
      for (const auto& [type, bytes] : content->types)
        zwlr_data_control_source_v1_offer(source, type.c_str());
    } else if (!ours_[i].source) {
      return std::nullopt;  // someone else's: left alone
    }
    if (primary)
      zwlr_data_control_device_v1_set_primary_selection(device_, source);
    else
      zwlr_data_control_device_v1_set_selection(device_, source);
    drop(i);
    ours_[i] = {source, std::move(content)};
    if (wl_display_flush(client_.display()) < 0 && errno != EAGAIN)
      return std::string("the connection to the compositor is gone");
    return std::nullopt;
  }

  std::uint64_t nextOffer() {
    std::lock_guard lock(mutex_);
    return ++offerCount_;
  }
  void offered(std::uint64_t offer) {
    std::lock_guard lock(mutex_);
    lastOffer_ = offer;
  }
  bool waitUntilRead(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return readChanged_.wait_for(lock, limit, [this] { return lastOffer_ && readOffer_ >= lastOffer_; });
  }

  bool ready() const { return device_ != nullptr; }

 private:
  struct Ours {
    zwlr_data_control_source_v1* source = nullptr;
    std::shared_ptr<const Content> content;
  };

  DataControlServer() {
    if (!client_.connected() || !client_.dataControl() || !client_.seat()) return;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return;
    device_ = zwlr_data_control_manager_v1_get_data_device(client_.dataControl(), client_.seat());
    static const zwlr_data_control_device_v1_listener listener{
        &DataControlServer::onDataOffer, &DataControlServer::onSelection, &DataControlServer::onFinished,
        &DataControlServer::onPrimarySelection};
    zwlr_data_control_device_v1_add_listener(device_, &listener, this);
    // The current selections arrive with the first round trip.
    if (wl_display_roundtrip(client_.display()) < 0) return;
    alive_ = true;
    thread_ = std::thread(&DataControlServer::serve, this);
    thread_.detach();  // serves for the whole process, as the X11 owner thread does
  }

  void serve() {
    wl_display* d = client_.display();
    for (;;) {
      while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
      wl_display_flush(d);
      pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        wl_display_cancel_read(d);
        break;
      }
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(d) < 0) break;
      } else {
        wl_display_cancel_read(d);
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) break;
      if (wl_display_dispatch_pending(d) < 0) break;
      if (fds[1].revents & POLLIN) runTasks();
    }
    // The compositor went away: nothing is served any more, and callers get their fallback.
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(mutex_);
      alive_ = false;
      left.swap(tasks_);
    }
    for (auto& task : left) task();
  }

  void runTasks() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  void drop(int i) {
    if (ours_[i].source) zwlr_data_control_source_v1_destroy(ours_[i].source);
    ours_[i] = {};
  }

  static void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<DataControlServer*>(data);
    static const zwlr_data_control_offer_v1_listener listener{&DataControlServer::onOfferType};
    self->offers_[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &listener, self);
  }
  static void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    static_cast<DataControlServer*>(data)->offers_[offer].emplace_back(type);
  }
  void select(int i, zwlr_data_control_offer_v1* offer) {
    zwlr_data_control_offer_v1* old = selection_[i];
    selection_[i] = offer;
    if (old && old != selection_[1 - i]) {
      offers_.erase(old);
      zwlr_data_control_offer_v1_destroy(old);
    }
  }
  static void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<DataControlServer*>(data)->select(0, offer);
  }
  static void onPrimarySelection(void* data, zwlr_data_control_device_v1*,
                                 zwlr_data_control_offer_v1* offer) {
    static_cast<DataControlServer*>(data)->select(1, offer);
  }
  static void onFinished(void* data, zwlr_data_control_device_v1* device) {
    auto* self = static_cast<DataControlServer*>(data);
    zwlr_data_control_device_v1_destroy(device);
    self->device_ = nullptr;
    std::lock_guard lock(self->mutex_);
    self->alive_ = false;
  }

  static void onSend(void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd) {
    auto* self = static_cast<DataControlServer*>(data);
    for (const Ours& ours : self->ours_) {
      if (ours.source != source) continue;
      for (const auto& [offered, bytes] : ours.content->types) {
        if (offered != type) continue;
        if (ours.content->offer && isTextType(offered)) {
          std::lock_guard lock(self->mutex_);
          self->readOffer_ = std::max(self->readOffer_, ours.content->offer);
          self->readChanged_.notify_all();
        }
        sendBytes(fd, bytes);
        return;
      }
    }
    ::close(fd);
  }
  static void onCancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<DataControlServer*>(data);
    for (int i = 0; i < 2; ++i)
      if (self->ours_[i].source == source) {
        self->ours_[i] = {};
        break;
      }
    zwlr_data_control_source_v1_destroy(source);
  }

  WaylandClient client_;
  zwlr_data_control_device_v1* device_ = nullptr;
  int wake_ = -1;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable readChanged_;
  std::deque<std::function<void()>> tasks_;
  bool alive_ = false;
  std::uint64_t offerCount_ = 0, lastOffer_ = 0, readOffer_ = 0;

  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
  std::array<zwlr_data_control_offer_v1*, 2> selection_{};
  std::array<Ours, 2> ours_{};
};

std::shared_ptr<Content> textContent(const std::string& text, bool hidden) {
  auto content = std::make_shared<Content>();
  content->text = std::make_shared<const std::string>(untilNul(text));
  for (const char* type : kTextTypes) content->types.emplace_back(type, content->text);
  if (hidden) content->types.emplace_back(kHiddenType, std::make_shared<const std::string>("secret"));
  return content;
}

// The text type to read from an offer, the best first; empty when it offers no text.
std::string textTypeOf(const std::vector<std::string>& types) {
  for (const char* wanted : kTextTypes)
    if (std::find(types.begin(), types.end(), wanted) != types.end()) return wanted;
  return {};
}

class DataControlClipboard final : public Clipboard {
 public:
  std::optional<std::string> readText() override {
    const auto current =
        server().call<DataControlServer::Current>([] { return server().current(false); }, {});
    if (current.ours) return current.ours->text ? std::optional(*current.ours->text) : std::nullopt;
    const std::string type = textTypeOf(current.types);
    if (type.empty()) return std::nullopt;
    std::string text;
    if (read(false, type, text, SIZE_MAX) != ReadOutcome::Data) return std::nullopt;
    text = untilNul(text);
    if (!isUtf8(text)) return std::nullopt;
    return text;
  }

  std::optional<std::string> offerText(const std::string& text, const TextOffer& how) override {
    auto content = textContent(text, how.hideFromHistory);
    content->offer = server().nextOffer();
    server().offered(content->offer);
    if (how.alsoPrimary)
      if (auto error = take(true, content)) return error;
    return take(false, std::move(content));
  }

  std::optional<ClipboardSnapshot> snapshot(Selection selection, std::size_t cap) override {
    const bool primary = selection == Selection::Primary;
    const auto current =
        server().call<DataControlServer::Current>([primary] { return server().current(primary); }, {});
    if (!current.exists) return std::nullopt;
    ClipboardSnapshot out;
    if (current.ours) {
      for (const auto& [type, bytes] : current.ours->types) {
        out.items.push_back({type, *bytes});
        out.fullSize += bytes->size();
      }
      if (out.fullSize > cap) keepTextOnly(out);
      return out;
    }

    // The text first, so it is kept whatever else does not fit or does not come; it is read once and
    // kept under every text type the owner offered.
    const auto deadline = Clock::now() + kSnapshotBudget;
    if (const std::string type = textTypeOf(current.types); !type.empty()) {
      std::string text;
      if (read(primary, type, text, SIZE_MAX) == ReadOutcome::NoAnswer) return std::nullopt;  // a hung owner
      out.fullSize = text.size();
      out.items.push_back({type, std::move(text)});
    }
    for (const std::string& type : current.types) {
      if (Clock::now() > deadline) break;
      if (isTextType(type)) {
        if (!out.items.empty() && type != out.items[0].format) out.items.push_back({type, out.items[0].data});
        continue;
      }
      std::string bytes;
      const std::size_t room = cap > out.fullSize ? cap - out.fullSize : 0;
      const ReadOutcome outcome = read(primary, type, bytes, room);
      if (outcome == ReadOutcome::TooLarge) {
        out.textOnly = true;
        out.fullSize = cap + 1;
        break;
      }
      if (outcome == ReadOutcome::NoAnswer) break;
      out.fullSize += bytes.size();
      out.items.push_back({type, std::move(bytes)});
    }
    if (out.textOnly || out.fullSize > cap) keepTextOnly(out);
    if (out.items.empty()) return std::nullopt;
    return out;
  }

  std::optional<std::string> restore(Selection selection, const ClipboardSnapshot& snapshot) override {
    const bool primary = selection == Selection::Primary;
    if (snapshot.items.empty()) return take(primary, nullptr);
    auto content = std::make_shared<Content>();
    for (const ClipboardItem& item : snapshot.items) {
      auto bytes = std::make_shared<const std::string>(item.data);
      if (!content->text && isTextType(item.format)) content->text = bytes;
      content->types.emplace_back(item.format, std::move(bytes));
    }
    // A text kept alone (the rest did not fit) is offered under every text type again.
    if (content->text && snapshot.textOnly)
      for (const char* type : kTextTypes)
        if (std::none_of(content->types.begin(), content->types.end(),
                         [type](const auto& offered) { return offered.first == type; }))
          content->types.emplace_back(type, content->text);
    return take(primary, std::move(content));
  }

  bool waitUntilRead(std::chrono::milliseconds limit) override { return server().waitUntilRead(limit); }

 private:
  static DataControlServer& server() { return DataControlServer::instance(); }

  static std::optional<std::string> take(bool primary, std::shared_ptr<const Content> content) {
    return server().call<std::optional<std::string>>(
        [primary, content = std::move(content)]() mutable {
          return server().take(primary, std::move(content));
        },
        std::string("the compositor's clipboard cannot be reached"));
  }

  static ReadOutcome read(bool primary, const std::string& type, std::string& out, std::size_t limit) {
    const int fd = server().call<int>([primary, type] { return server().receive(primary, type); }, -1);
    if (fd < 0) return ReadOutcome::NoAnswer;
    return readAll(fd, out, limit);
  }

  static void keepTextOnly(ClipboardSnapshot& out) {
    out.textOnly = true;
    bool kept = false;
    std::erase_if(out.items, [&kept](const ClipboardItem& item) {
      if (kept || !isTextType(item.format)) return true;
      kept = true;
      return false;
    });
  }
};

}  // namespace

std::unique_ptr<Clipboard> makeDataControlClipboard() {
  return std::make_unique<DataControlClipboard>();
}

}  // namespace vocadra::platform
