#include "platform/linux/pulse_connection.h"

#include <pulse/rtclock.h>

namespace vocadra::platform::pulse {

PulseLoop::PulseLoop() : loop_(pa_threaded_mainloop_new()) {
  if (!loop_) return;
  pa_threaded_mainloop_set_name(loop_, "pulse-audio");
  started_ = pa_threaded_mainloop_start(loop_) == 0;
}

PulseLoop::~PulseLoop() {
  if (!loop_) return;
  if (started_) pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

std::string errorText(int paError) {
  return std::string("PulseAudio: ") + pa_strerror(paError);
}

std::variant<std::shared_ptr<PulseConnection>, std::string> PulseConnection::open(
    std::shared_ptr<PulseLoop> loop) {
  // Declared before the lock so that on the failure paths it is released after the lock is (its destructor
  // takes the lock itself).
  std::shared_ptr<PulseConnection> connection;
  PulseLock lock(*loop);
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Vocadra");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ru.vocadra.app");
  pa_context* context = pa_context_new_with_proplist(loop->api(), "Vocadra", props);
  pa_proplist_free(props);
  if (!context) return std::string("PulseAudio: cannot create a client context");
  // From here the connection owns the context, so every early return below disconnects and frees it.
  connection.reset(new PulseConnection(loop, context));
  pa_context_set_state_callback(
      context, [](pa_context*, void* userdata) { static_cast<PulseLoop*>(userdata)->signal(); }, loop.get());
  // No autospawn: a dictation app must not start a sound server behind the user's back, and where one is
  // wanted the desktop starts it (socket activation).
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return connection->errorText();
  auto settled = [context] {
    const auto state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (!connection->waitFor(settled)) return std::string("PulseAudio: the sound server did not answer");
  if (!connection->ready()) return connection->errorText();
  return connection;
}

PulseConnection::PulseConnection(std::shared_ptr<PulseLoop> loop, pa_context* context)
    : loop_(std::move(loop)), context_(context) {}

PulseConnection::~PulseConnection() {
  PulseLock lock(*loop_);
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
}

std::string PulseConnection::errorText() const {
  // A question that ran out of time left no error of the server's own ("OK").
  if (unansweredAt_) return "PulseAudio: the sound server does not answer";
  return pulse::errorText(pa_context_errno(context_));
}

bool PulseConnection::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // On the loop thread nothing can change while we wait: give up at once rather than deadlock.
  if (loop_->onLoopThread()) return done();
  // pa_threaded_mainloop_wait has no timeout of its own; a timer on the same loop (monotonic clock) wakes us
  // at the deadline.
  struct Deadline {
    PulseLoop* loop;
    bool passed = false;
  } deadline{loop_.get()};
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto* d = static_cast<Deadline*>(userdata);
        d->passed = true;
        d->loop->signal();
      },
      &deadline);
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop_->get());
  loop_->api()->time_free(timer);
  const bool settled = done();
  if (!settled) unansweredAt_ = std::chrono::steady_clock::now();
  return settled;
}

bool PulseConnection::await(pa_operation* operation) {
  if (!operation) return false;
  pa_operation_set_state_callback(
      operation, [](pa_operation*, void* userdata) { static_cast<PulseLoop*>(userdata)->signal(); },
      loop_.get());
  const bool finished =
      waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  if (!finished) pa_operation_cancel(operation);
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  pa_operation_unref(operation);
  return done;
}

PulseClient::PulseClient() : loop_(std::make_shared<PulseLoop>()) {}

std::variant<std::shared_ptr<PulseConnection>, std::string> PulseClient::connection() {
  if (!loop_->ok()) return std::string("PulseAudio: cannot start the client thread");
  if (loop_->onLoopThread())
    return std::string("PulseAudio: the audio host cannot be used from an audio callback");
  std::lock_guard guard(mutex_);
  const auto notAnswering = [] { return std::string("PulseAudio: the sound server does not answer"); };
  if (quietUntil_ && std::chrono::steady_clock::now() < *quietUntil_) return notAnswering();
  if (current_) {
    PulseLock lock(*loop_);
    if (const auto at = current_->unansweredAt()) {
      quietUntil_ = *at + kQuietAfterNoAnswer;
    } else if (current_->ready()) {
      return current_;
    }
  }
  // Streams made on the broken or hung connection keep it alive for as long as they need it.
  current_.reset();
  if (quietUntil_ && std::chrono::steady_clock::now() < *quietUntil_) return notAnswering();
  const auto asked = std::chrono::steady_clock::now();
  auto opened = PulseConnection::open(loop_);
  if (auto* connection = std::get_if<std::shared_ptr<PulseConnection>>(&opened)) {
    current_ = *connection;
  } else if (std::chrono::steady_clock::now() - asked >= kReplyLimit) {
    quietUntil_ = std::chrono::steady_clock::now() + kQuietAfterNoAnswer;
  }
  return opened;
}

}  // namespace vocadra::platform::pulse
