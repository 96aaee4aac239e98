#include "core/task_pool.h"

#include <algorithm>

namespace vocadra::core {

TaskPool::~TaskPool() {
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(running_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void TaskPool::reapFinished() {
  for (auto id : finished_) {
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const std::thread& t) { return t.get_id() == id; });
    if (it != running_.end()) {
      it->join();  // already past its last statement
      running_.erase(it);
    }
  }
  finished_.clear();
}

std::size_t TaskPool::active() {
  std::lock_guard lock(mutex_);
  return running_.size() - finished_.size();
}

void TaskPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  reapFinished();
  running_.emplace_back([this, task = std::move(task)] {
    task();
    std::lock_guard lock(mutex_);
    finished_.push_back(std::this_thread::get_id());
  });
}

}  // namespace vocadra::core
