#include "hotkey/service.h"

namespace vocadra::hotkey {

// Unbounded and multi-producer; closed only when the service goes away.
class HotkeyService::Queue {
 public:
  void push(Message m) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(m));
    }
    ready_.notify_one();
  }
  // Blocks; nothing once closed and drained.
  std::optional<Message> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    Message m = std::move(items_.front());
    items_.pop_front();
    return m;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Message> items_;
  bool closed_ = false;
};

class HotkeyService::Context final : public HotkeyContext {
 public:
  explicit Context(HotkeyService& s) : s_(s) {}
  platform::ModifierState modifiers() override { return s_.hook_->modifiers(); }
  void injectMenuMask() override {
    if (s_.hookInjector_) s_.hookInjector_->menuMaskKey();
  }
  void queueEvent(const char* name) override { s_.send({true, name}); }
  void queueLog(std::string line) override { s_.send({false, std::move(line)}); }

 private:
  HotkeyService& s_;
};

HotkeyService::HotkeyService(core::EventSink& events, core::DiagnosticLog& log, Platform platform)
    : events_(events), log_(log), platform_(std::move(platform)) {}

HotkeyService::~HotkeyService() {
  if (hook_) hook_->stop();
  {
    std::lock_guard lock(hookThreadMutex_);
    if (hookThread_.joinable()) hookThread_.join();
  }
  std::shared_ptr<Queue> queue;
  {
    std::lock_guard lock(senderMutex_);
    queue = std::move(sender_);
  }
  if (queue) queue->close();
  if (eventThread_.joinable()) eventThread_.join();
}

void HotkeyService::addCommands(core::Dispatcher& d) {
  d.addSync("start_hotkey", [this](const core::Args& a) { return start(a); });
  d.addSync("stop_hotkey", [this](const core::Args& a) { return stop(a); });
  d.addSync("set_hotkey_paused", [this](const core::Args& a) { return setPaused(a); });
}

void HotkeyService::send(Message message) {
  std::lock_guard lock(senderMutex_);
  if (sender_) sender_->push(std::move(message));
}

void HotkeyService::eventLoop(std::shared_ptr<Queue> queue) {
  while (auto m = queue->pop()) {
    if (m->isEvent) {
      log_.write("[hotkey] " + m->text);
      events_.emit(m->text, nullptr);
    } else {
      log_.write(m->text);
    }
  }
}

core::CommandResult HotkeyService::start(const core::Args& args) {
  auto parsed = readBinding(args);
  const std::string mode = args.text("mode");
  const int slot = slotForAction(args.textOrNull("action"));
  if (auto* error = std::get_if<std::string>(&parsed)) return core::CommandResult::failure(*error);
  const HotkeyBinding& binding = std::get<HotkeyBinding>(parsed);
  const bool toggle = isToggleMode(mode);

  log_.write("[hotkey] register slot=" + std::to_string(slot) + " " + describeBinding(binding, toggle) +
             " -> " + (slot == 0 ? "dictation:start" : "note:start"));
  table_.set(slot, binding, toggle);

  {
    std::lock_guard lock(senderMutex_);
    if (!sender_) {
      sender_ = std::make_shared<Queue>();
      eventThread_ = std::thread([this, queue = sender_] { eventLoop(queue); });
    }
  }

  if (!hook_) {
    hook_ = platform_.makeHook();
    if (platform_.makeInjector) hookInjector_ = platform_.makeInjector();
  }
  updateGrabs();
  if (!hookRunning_.exchange(true)) {
    std::lock_guard lock(hookThreadMutex_);
    if (hookThread_.joinable()) hookThread_.join();  // the previous hook thread has already ended
    hookThread_ = std::thread([this] {
      hook_->run(*this);
      hookRunning_ = false;
    });
  } else {
    hook_->requestReinstall();  // a failed post is not reported
  }
  return core::CommandResult::success();
}

core::CommandResult HotkeyService::stop(const core::Args& args) {
  const int slot = slotForAction(args.textOrNull("action"));
  table_.clear(slot);
  updateGrabs();
  log_.write("[hotkey] cleared slot=" + std::to_string(slot));
  return core::CommandResult::success();
}

core::CommandResult HotkeyService::setPaused(const core::Args& args) {
  const bool paused = args.boolean("paused");
  paused_.store(paused);
  updateGrabs();
  log_.write(std::string("[hotkey] paused=") + (paused ? "true" : "false"));
  return core::CommandResult::success();
}

// While paused every key passes untouched, so no chord may stay grabbed either.
void HotkeyService::updateGrabs() {
  if (hook_) hook_->setChordGrabs(paused_.load() ? std::vector<platform::ChordGrab>{} : table_.chords());
}

bool HotkeyService::onKey(std::uint16_t vk, bool down, HotkeyInstant when) {
  if (paused_.load(std::memory_order_relaxed)) return false;
  Context context(*this);
  return table_.onKey(vk, down, when, context);
}

void HotkeyService::log(const std::string& line) {
  log_.write(line);
}

}  // namespace vocadra::hotkey
