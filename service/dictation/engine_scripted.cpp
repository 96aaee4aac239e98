#include <algorithm>

#include "dictation/engine.h"

namespace vocadra::service {

std::vector<Segment> ScriptedEngine::transcribe(std::span<const std::int16_t> pcm16k,
                                                const std::string& language) {
  std::lock_guard lock(mutex_);
  lastLanguage_ = language;
  ++calls_;
  if (queue_.empty()) return {};
  std::vector<Segment> out = std::move(queue_.front());
  queue_.pop_front();
  const double length = static_cast<double>(pcm16k.size()) / 16000.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].end <= out[i].start)
      out[i].end = i + 1 < out.size() ? out[i + 1].start : std::max(length, out[i].start);
  }
  return out;
}

void ScriptedEngine::enqueue(std::vector<Segment> transcript) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(transcript));
}

void ScriptedEngine::clear() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

std::size_t ScriptedEngine::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::string ScriptedEngine::lastLanguage() const {
  std::lock_guard lock(mutex_);
  return lastLanguage_;
}

std::size_t ScriptedEngine::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace vocadra::service
