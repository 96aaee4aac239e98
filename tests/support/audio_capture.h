#pragma once

// What the audio host tests of both systems read and write: what a stream delivered (the first channel of
// every frame as floats, whatever the sample format), what the loopback delivered, and 16-bit WAV files (a
// tone to play, a capture to listen to).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/audio_host.h"

namespace vocadra::testing {

using namespace std::chrono_literals;

// Only a bound for a broken run; nothing is expected to come close.
inline constexpr auto kAudioPatience = 10s;

template <typename T>
std::string errorOf(const platform::AudioResult<T>& result) {
  const auto* error = std::get_if<std::string>(&result);
  return error ? *error : std::string();
}

// Collects the first channel of every buffer a stream delivers, and the errors it reports.
class Capture {
 public:
  Capture(platform::SampleFormat format, unsigned channels) : format_(format), channels_(channels) {}

  platform::AudioDataCallback onData() {
    return [this](const platform::AudioBuffer& buffer) {
      std::lock_guard lock(mutex_);
      if (buffer.samples % channels_ != 0) ++ragged_;
      largest_ = std::max(largest_, buffer.samples / channels_);
      for (std::size_t i = 0; i < buffer.samples; i += channels_) first_.push_back(sample(buffer.data, i));
      changed_.notify_all();
    };
  }
  platform::AudioErrorCallback onError() {
    return [this](const std::string& error) {
      std::lock_guard lock(mutex_);
      errors_.push_back(error);
      changed_.notify_all();
    };
  }

  bool waitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kAudioPatience, done);
  }
  bool waitForFrames(std::size_t frames) {
    return waitUntil([&] { return first_.size() >= frames; });
  }
  bool waitForError() {
    return waitUntil([&] { return !errors_.empty(); });
  }
  std::size_t frames() {
    std::lock_guard lock(mutex_);
    return first_.size();
  }
  std::vector<float> samples() {
    std::lock_guard lock(mutex_);
    return first_;
  }
  // Buffers that ended inside a frame.
  std::size_t ragged() {
    std::lock_guard lock(mutex_);
    return ragged_;
  }
  // The frames in the largest buffer.
  std::size_t largestBuffer() {
    std::lock_guard lock(mutex_);
    return largest_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  template <typename T>
  static T at(const void* data, std::size_t i) {
    T value;
    std::memcpy(&value, static_cast<const char*>(data) + i * sizeof(T), sizeof(T));
    return value;
  }
  float sample(const void* data, std::size_t i) const {
    switch (format_) {
      case platform::SampleFormat::F32:
        return at<float>(data, i);
      case platform::SampleFormat::I16:
        return at<std::int16_t>(data, i) / 32768.f;
      case platform::SampleFormat::U16:
        return (static_cast<int>(at<std::uint16_t>(data, i)) - 32768) / 32768.f;
      default:
        ADD_FAILURE() << "the test reads no " << platform::sampleFormatName(format_);
        return 0;
    }
  }

  platform::SampleFormat format_;
  unsigned channels_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> first_;
  std::size_t ragged_ = 0, largest_ = 0;
  std::vector<std::string> errors_;
};

// What the loopback delivered, read the recorder's way (ask, sleep briefly when nothing is there).
struct LoopbackRead {
  std::vector<float> first;  // the first channel of every frame
  std::size_t misshapen = 0, loudInSilent = 0;
  std::size_t silent = 0;  // packets flagged silent
  std::string error;
};

// Reads float packets while `more()` says so (or until an error).
inline void readLoopback(platform::LoopbackCapture& loopback, const platform::MixFormat& mix,
                         const std::function<bool()>& more, LoopbackRead& read) {
  const std::size_t frameBytes = std::size_t{mix.channels} * mix.bitsPerSample / 8;
  while (more()) {
    auto next = loopback.next();
    if (!errorOf(next).empty()) {
      read.error = errorOf(next);
      return;
    }
    auto& packet = std::get<std::optional<platform::LoopbackPacket>>(next);
    if (!packet) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (packet->silent) ++read.silent;
    if (packet->bytes.size() != packet->frames * frameBytes) ++read.misshapen;
    for (std::size_t f = 0; f < packet->frames && packet->bytes.size() == packet->frames * frameBytes; ++f) {
      float v;
      std::memcpy(&v, packet->bytes.data() + f * frameBytes, 4);
      if (packet->silent && v != 0) ++read.loudInSilent;
      read.first.push_back(v);
    }
  }
}

// A 16-bit PCM WAV file, as paplay reads it and as one listens to a capture.
inline bool writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
                     unsigned rate, unsigned channels) {
  std::ofstream out(path, std::ios::binary);
  auto put = [&](auto value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  put(std::uint32_t{36 + dataBytes});
  out.write("WAVEfmt ", 8);
  put(std::uint32_t{16});
  put(std::uint16_t{1});
  put(static_cast<std::uint16_t>(channels));
  put(std::uint32_t{rate});
  put(std::uint32_t{rate * channels * 2});
  put(static_cast<std::uint16_t>(channels * 2));
  put(std::uint16_t{16});
  out.write("data", 4);
  put(dataBytes);
  out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
  return out.good();
}

// A sine tone at half of full scale on every channel.
inline std::vector<std::int16_t> toneSamples(double hz, double seconds, unsigned rate, unsigned channels) {
  std::vector<std::int16_t> samples;
  for (auto i = 0u; i < static_cast<unsigned>(seconds * rate); ++i) {
    const auto value = static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * hz * i / rate));
    samples.insert(samples.end(), channels, value);
  }
  return samples;
}

}  // namespace vocadra::testing
