#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace vocadra::core {

// Runs each task on a thread of its own, so a long upload never queues behind another one. Tasks still
// running when the pool is destroyed are joined.
class TaskPool {
 public:
  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  void post(std::function<void()> task);
  // Tasks started and not yet finished.
  std::size_t active();

 private:
  void reapFinished();  // caller holds mutex_

  std::mutex mutex_;
  std::list<std::thread> running_;
  std::list<std::thread::id> finished_;
};

}  // namespace vocadra::core
