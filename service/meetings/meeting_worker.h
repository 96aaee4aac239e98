#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app.h"

namespace vocadra::service {

// The background thread that turns finalized meetings into records: QUEUED → TRANSCRIBING → SUMMARIZING →
// DONE, or FAILED with a reason ("no_speech", "invalid_audio", "language_unsupported", …). One meeting at a
// time, oldest first. It also does the housekeeping: uploads whose window closed become EXPIRED and lose
// their audio; delivered or day-old content is dropped.
class MeetingWorker {
 public:
  explicit MeetingWorker(App& app) : app_(app) {}
  ~MeetingWorker() { stop(); }

  void start();
  // Asks the thread to stop and waits for it. A meeting being transcribed goes back to QUEUED (unless it
  // finishes first) and is processed again at the next start.
  void stop();
  void wake();

 private:
  void run();
  void housekeeping();
  std::optional<std::string> nextQueued();
  void process(const std::string& meetingId);
  // Sets status and progress (and the error) unless the meeting is gone; false when it is gone.
  bool setStatus(const std::string& id, const std::string& status, int progress,
                 const std::string& error = "");

  App& app_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace vocadra::service
