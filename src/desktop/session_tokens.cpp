#include "desktop/session_tokens.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/build_settings.h"

namespace vocadra::desktop {
namespace {

core::CommandResult fromError(const std::optional<std::string>& error) {
  return error ? core::CommandResult::failure(*error) : core::CommandResult::success();
}

// Runs jobs one at a time on a thread of its own, in the order they were queued. The thread is started
// by the first job and joined (after the jobs still queued) when the worker goes.
class SerialWorker {
 public:
  SerialWorker() = default;
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;
  ~SerialWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::future<core::CommandResult> queue(std::function<core::CommandResult()> job) {
    auto task = std::make_shared<std::packaged_task<core::CommandResult()>>(std::move(job));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back([task] { (*task)(); });
      if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    }
    wake_.notify_one();
    return result;
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// The keyring is asked off the UI thread: a keyring daemon that hangs keeps a call waiting for the session
// bus's whole timeout (25 s), and every window would freeze meanwhile. The calls still reach the store one
// at a time and in the order the page made them, so a save followed by a clear never ends the other way
// round. The work is queued when the call is made; the task the dispatcher runs only waits for its answer.
core::AsyncJob inCallOrder(const std::shared_ptr<SerialWorker>& worker,
                           std::function<core::CommandResult()> work) {
  auto answer = std::make_shared<std::future<core::CommandResult>>(worker->queue(std::move(work)));
  return [answer] { return answer->get(); };
}

}  // namespace

// The token pair is opaque text owned by the page: stored and returned byte for byte, never logged.
void addSessionTokenCommands(core::Dispatcher& d, platform::CredentialStore& store) {
  auto keyring = std::make_shared<SerialWorker>();
  d.addAsync("tokens_get", [keyring, &store](const core::Args&) {
    return inCallOrder(keyring, [&store] {
      auto read = store.read(config::kIdentifier, kTokensAccount);
      if (read.error) return core::CommandResult::failure(*read.error);
      return core::CommandResult::success(read.secret ? Json(*read.secret) : Json(nullptr));
    });
  });
  d.addAsync("tokens_set", [keyring, &store](const core::Args& args) {
    return inCallOrder(keyring, [&store, value = args.text("value")] {
      return fromError(store.write(config::kIdentifier, kTokensAccount, value));
    });
  });
  d.addAsync("tokens_clear", [keyring, &store](const core::Args&) {
    return inCallOrder(keyring,
                       [&store] { return fromError(store.remove(config::kIdentifier, kTokensAccount)); });
  });
}

}  // namespace vocadra::desktop
