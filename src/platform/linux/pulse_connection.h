#pragma once

// The PulseAudio client plumbing shared by the audio host, its input streams and the loopback: one threaded
// main loop, and on it one context per connection to the server.
//
// Locking: every pa_* call on a context or stream happens with the loop's lock held (PulseLock). Callbacks
// run on the loop thread with that lock already held, so holding it also means "no callback is running now".
// Lifetime: a stream keeps its PulseConnection alive and a connection keeps its PulseLoop alive, so whatever
// owner goes first, the context outlives its streams and the loop thread outlives both.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace vocadra::platform::pulse {

// How long any single exchange with the server may take. A server that accepts the socket but never answers
// must not freeze the caller (the UI thread asks for devices).
inline constexpr std::chrono::milliseconds kReplyLimit{2000};
// After an exchange went unanswered, how long new questions fail at once instead of waiting out the limit
// again: one command asks several things in a row, and each would otherwise cost the whole limit.
inline constexpr std::chrono::milliseconds kQuietAfterNoAnswer = kReplyLimit;

class PulseLoop {
 public:
  // Starts the loop thread; ok() tells whether that worked.
  PulseLoop();
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  bool ok() const { return started_; }
  pa_threaded_mainloop* get() const { return loop_; }
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }
  bool onLoopThread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }
  // Wakes the threads waiting in PulseConnection::waitFor.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  bool started_ = false;
};

// Holds the loop's lock for a scope. On the loop thread the lock is already held (callbacks run under it),
// and taking it again would deadlock, so there it does nothing.
class PulseLock {
 public:
  explicit PulseLock(PulseLoop& loop) : loop_(loop.onLoopThread() ? nullptr : &loop) {
    if (loop_) pa_threaded_mainloop_lock(loop_->get());
  }
  ~PulseLock() {
    if (loop_) pa_threaded_mainloop_unlock(loop_->get());
  }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  PulseLoop* loop_;
};

class PulseConnection {
 public:
  // Connects a new context on the loop; the server's error text when that fails or takes too long.
  static std::variant<std::shared_ptr<PulseConnection>, std::string> open(std::shared_ptr<PulseLoop> loop);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  PulseLoop& loop() const { return *loop_; }
  pa_context* context() const { return context_; }

  // The rest need the loop's lock.
  bool ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
  // The context's last error, worded for a user ("PulseAudio: Connection refused").
  std::string errorText() const;
  // Waits until done() holds or the limit passes; returns done(). Whatever changes what done() looks at must
  // call loop().signal(). On the loop thread it cannot wait and only looks. A wait that runs out marks the
  // connection as unanswered.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kReplyLimit);
  // When a wait on this connection last ran out, if one ever did.
  std::optional<std::chrono::steady_clock::time_point> unansweredAt() const { return unansweredAt_; }
  // Waits for an operation to finish and releases it. False when it failed, was cancelled because the
  // connection broke, or took too long; in the last case it is cancelled, so its callback never runs later
  // and may keep pointing at the caller's stack.
  bool await(pa_operation* operation);

 private:
  PulseConnection(std::shared_ptr<PulseLoop> loop, pa_context* context);

  std::shared_ptr<PulseLoop> loop_;
  pa_context* context_;
  std::optional<std::chrono::steady_clock::time_point> unansweredAt_;
};

std::string errorText(int paError);

// The one connection an audio host uses, made on first use and made again when the server went away (a
// restarted server, a new login session) or left a question unanswered (a hung one). Shared with the host's
// loopback captures, which may outlive it. After a question went unanswered, for kQuietAfterNoAnswer every
// call fails at once with "the sound server does not answer", so a hung server costs a command about one
// limit and not one per question. Thread-safe, except from the loop thread itself: a stream's callback that
// asks the host something would wait for the loop it is blocking, so such calls fail with a text at once.
class PulseClient {
 public:
  PulseClient();
  std::variant<std::shared_ptr<PulseConnection>, std::string> connection();

 private:
  const std::shared_ptr<PulseLoop> loop_;
  std::mutex mutex_;
  std::shared_ptr<PulseConnection> current_;
  std::optional<std::chrono::steady_clock::time_point> quietUntil_;
};

}  // namespace vocadra::platform::pulse
