#pragma once

// An audio host for tests and benchmarks: devices with scripted formats and failures, input streams that
// play queued buffers through the data callback on a thread of their own, and a loopback that hands out
// queued packets. Tests configure it before the code under test runs and then only push and wait.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/audio_host.h"

namespace vocadra::fake {

using namespace std::chrono_literals;

template <typename T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Waits on one condition variable for a predicate; a bounded wait so a broken test fails instead of hanging.
class Waitable {
 protected:
  template <typename Predicate>
  bool waitFor(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Predicate ready) {
    return changed_.wait_for(lock, timeout, ready);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The buffers one device plays, in order, through whichever of its streams is running.
class BufferFeed : public Waitable {
 public:
  struct Buffer {
    std::vector<std::uint8_t> bytes;
    std::size_t samples = 0;
    // Instead of samples: the stream taking it reports this error and delivers nothing more, as a stream
    // does when its device is unplugged or the sound server goes away. Later buffers go to the next stream.
    std::optional<std::string> failure;
  };

  // With a limit, push() waits while that many buffers are queued, so a producer can run ahead of the
  // stream by a bounded amount only.
  void setLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
  }

  template <typename T>
  void push(const std::vector<T>& samples) {
    push(Buffer{bytesOf(samples), samples.size()});
  }
  void fail(std::string error) { push(Buffer{{}, 0, std::move(error)}); }
  void push(Buffer buffer) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return limit_ == 0 || queue_.size() < limit_; });
    queue_.push_back(std::move(buffer));
    changed_.notify_all();
  }

  // Every pushed buffer has been through the data callback and the callback has returned.
  bool waitPlayed(std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex_);
    return waitFor(lock, timeout, [&] { return queue_.empty() && playing_ == 0; });
  }

  // Stream side: the next buffer, or nothing once `closing` is set.
  std::optional<Buffer> take(const std::atomic<bool>& closing) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closing.load() || !queue_.empty(); });
    if (closing.load()) return std::nullopt;
    Buffer b = std::move(queue_.front());
    queue_.pop_front();
    ++playing_;
    changed_.notify_all();
    return b;
  }
  void played() {
    std::lock_guard lock(mutex_);
    --playing_;
    changed_.notify_all();
  }
  void wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

 private:
  std::deque<Buffer> queue_;
  std::size_t playing_ = 0;
  std::size_t limit_ = 0;
};

class FakeInputStream final : public platform::InputStream {
 public:
  FakeInputStream(std::shared_ptr<BufferFeed> feed, platform::AudioDataCallback onData,
                  platform::AudioErrorCallback onError, std::optional<std::string> startError,
                  std::vector<std::string> streamErrors, std::atomic<int>& live)
      : feed_(std::move(feed)),
        onData_(std::move(onData)),
        onError_(std::move(onError)),
        startError_(std::move(startError)),
        streamErrors_(std::move(streamErrors)),
        live_(live) {
    ++live_;
  }
  ~FakeInputStream() override {
    closing_ = true;
    feed_->wake();
    if (thread_.joinable()) thread_.join();
    --live_;
  }
  std::optional<std::string> start() override {
    if (startError_) return startError_;
    thread_ = std::thread([this] {
      for (const auto& error : streamErrors_) onError_(error);
      while (auto buffer = feed_->take(closing_)) {
        if (buffer->failure)
          onError_(*buffer->failure);
        else
          onData_(platform::AudioBuffer{buffer->bytes.data(), buffer->samples});
        feed_->played();
        if (buffer->failure) return;
      }
    });
    return std::nullopt;
  }

 private:
  std::shared_ptr<BufferFeed> feed_;
  platform::AudioDataCallback onData_;
  platform::AudioErrorCallback onError_;
  std::optional<std::string> startError_;
  std::vector<std::string> streamErrors_;
  std::atomic<int>& live_;
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

// The packets the loopback hands out, and how opening and starting it go.
class LoopbackScript : public Waitable {
 public:
  platform::AudioResult<platform::MixFormat> mix = platform::MixFormat{2, 48000, 32, true};
  std::optional<std::string> startError;
  bool unavailable = false;  // the host has no loopback to give

  void setLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
  }
  void push(platform::LoopbackPacket packet) { add(std::move(packet)); }
  template <typename T>
  void pushFrames(const std::vector<T>& samples, std::size_t frames) {
    add(platform::LoopbackPacket{bytesOf(samples), frames, false});
  }
  void fail(std::string error) { add(std::move(error)); }

  // Every pushed item was taken, and the capture came back for more afterwards, so it has finished with
  // the last one.
  bool waitConsumed(std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex_);
    return waitFor(lock, timeout, [&] { return queue_.empty() && askedWhileEmpty_; });
  }
  // Every pushed item was taken (the last may still be in use).
  bool waitTaken(std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex_);
    return waitFor(lock, timeout, [&] { return queue_.empty(); });
  }
  int opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  // Capture side.
  platform::AudioResult<platform::MixFormat> open() {
    std::lock_guard lock(mutex_);
    ++opened_;
    if (gone_) return std::string("no default playback device");
    return mix;
  }
  // While gone, opening fails as it does without a playback device. Safe while a capture runs.
  void setGone(bool gone) {
    std::lock_guard lock(mutex_);
    gone_ = gone;
  }
  platform::AudioResult<std::optional<platform::LoopbackPacket>> next() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();  // waiters look once the lock is released, after the change below
    if (queue_.empty()) {
      askedWhileEmpty_ = true;
      return std::optional<platform::LoopbackPacket>();
    }
    auto item = std::move(queue_.front());
    queue_.pop_front();
    if (auto* error = std::get_if<std::string>(&item)) return *error;
    return std::optional<platform::LoopbackPacket>(std::move(std::get<platform::LoopbackPacket>(item)));
  }

 private:
  using Item = std::variant<platform::LoopbackPacket, std::string>;
  void add(Item item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return limit_ == 0 || queue_.size() < limit_; });
    queue_.push_back(std::move(item));
    askedWhileEmpty_ = false;
  }

  std::deque<Item> queue_;
  bool askedWhileEmpty_ = false;
  std::size_t limit_ = 0;
  int opened_ = 0;
  bool gone_ = false;
};

class FakeLoopback final : public platform::LoopbackCapture {
 public:
  explicit FakeLoopback(std::shared_ptr<LoopbackScript> script) : script_(std::move(script)) {}
  platform::AudioResult<platform::MixFormat> open() override { return script_->open(); }
  std::optional<std::string> start() override { return script_->startError; }
  platform::AudioResult<std::optional<platform::LoopbackPacket>> next() override { return script_->next(); }

 private:
  std::shared_ptr<LoopbackScript> script_;
};

struct FakeDevice {
  platform::AudioDevice info;
  platform::AudioResult<platform::InputFormat> format =
      platform::InputFormat{1, 48000, platform::SampleFormat::F32};
  std::optional<std::string> buildError;
  std::optional<std::string> startError;
  std::vector<std::string> streamErrors;  // reported through the error callback as the next stream starts
  std::shared_ptr<BufferFeed> feed = std::make_shared<BufferFeed>();
};

class FakeAudioHost final : public platform::AudioHost {
 public:
  std::vector<FakeDevice> devices;
  int defaultDevice = 0;  // index into devices; -1: there is no default
  std::optional<std::string> enumerationError;
  std::shared_ptr<LoopbackScript> loopbackScript = std::make_shared<LoopbackScript>();

  FakeDevice& add(std::string id, std::string name, platform::InputFormat format) {
    FakeDevice d;
    d.info = {std::move(id), std::move(name)};
    d.format = format;
    devices.push_back(std::move(d));
    return devices.back();
  }

  // The ids of the devices streams were built for, in order.
  std::vector<std::string> built() {
    std::lock_guard lock(mutex_);
    return built_;
  }
  int liveStreams() const { return live_.load(); }

  // An unplugged device is neither listed nor the default, and building a stream for it fails. Safe while
  // streams run.
  void unplug(const std::string& id, bool unplugged = true) {
    std::lock_guard lock(mutex_);
    if (unplugged)
      unplugged_.push_back(id);
    else
      std::erase(unplugged_, id);
  }

  platform::AudioResult<std::vector<platform::AudioDevice>> inputDevices() override {
    if (enumerationError) return *enumerationError;
    std::vector<platform::AudioDevice> out;
    for (const auto& d : devices)
      if (!isUnplugged(d.info.id)) out.push_back(d.info);
    return out;
  }
  // Set: the audio system cannot be asked at all, as without a sound server.
  std::optional<std::string> unreachable;
  platform::AudioResult<std::optional<platform::AudioDevice>> findDefaultInputDevice() override {
    if (unreachable) return *unreachable;
    return defaultInputDevice();
  }
  std::optional<platform::AudioDevice> defaultInputDevice() override {
    if (defaultDevice < 0 || defaultDevice >= static_cast<int>(devices.size())) return std::nullopt;
    if (isUnplugged(devices[defaultDevice].info.id)) return std::nullopt;
    return devices[defaultDevice].info;
  }
  platform::AudioResult<platform::InputFormat> defaultInputFormat(
      const platform::AudioDevice& device) override {
    return find(device).format;
  }
  platform::AudioResult<std::unique_ptr<platform::InputStream>> buildInputStream(
      const platform::AudioDevice& device, const platform::InputFormat&, platform::AudioDataCallback onData,
      platform::AudioErrorCallback onError) override {
    FakeDevice& d = find(device);
    {
      std::lock_guard lock(mutex_);
      built_.push_back(device.id);
    }
    if (d.buildError) return *d.buildError;
    if (isUnplugged(device.id)) return std::string("no such device");
    return std::unique_ptr<platform::InputStream>(
        std::make_unique<FakeInputStream>(d.feed, std::move(onData), std::move(onError), d.startError,
                                          std::exchange(d.streamErrors, {}), live_));
  }
  std::unique_ptr<platform::LoopbackCapture> loopback() override {
    if (loopbackScript->unavailable) return nullptr;
    return std::make_unique<FakeLoopback>(loopbackScript);
  }

 private:
  bool isUnplugged(const std::string& id) {
    std::lock_guard lock(mutex_);
    return std::find(unplugged_.begin(), unplugged_.end(), id) != unplugged_.end();
  }
  FakeDevice& find(const platform::AudioDevice& device) {
    for (auto& d : devices)
      if (d.info.id == device.id) return d;
    throw std::logic_error("unknown fake device " + device.id);
  }

  std::mutex mutex_;
  std::vector<std::string> built_;
  std::vector<std::string> unplugged_;
  std::atomic<int> live_{0};
};

}  // namespace vocadra::fake
