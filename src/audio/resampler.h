#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vocadra::audio {

inline constexpr std::uint32_t kMeetingSampleRate = 16000;

// Linear interpolation to 16000 Hz, no filtering. Output length is the input length times 16000/rate,
// truncated; 16000 Hz input is copied unchanged; a rate of 0 counts as 1.
std::vector<float> resampleTo16k(std::span<const float> input, std::uint32_t rate);

// The same resampling done while the input is still arriving, so a recording never holds its device-rate
// samples. What push() and finish() append together equals resampleTo16k() of everything pushed, sample
// for sample. Not thread-safe.
class StreamingResampler {
 public:
  explicit StreamingResampler(std::uint32_t rate = kMeetingSampleRate);

  // Appends the output samples this input settles to `out`.
  void push(std::span<const float> input, std::vector<float>& out);
  // Appends the rest, now that the input's length is final. Pushing afterwards is not allowed.
  void finish(std::vector<float>& out);

  std::uint64_t inputSamples() const { return received_; }

 private:
  double ratio_;
  bool copy_;
  std::uint64_t received_ = 0;  // input samples pushed so far
  std::uint64_t next_ = 0;      // index of the next output sample
  std::uint64_t base_ = 0;      // input index of held_[0]
  std::vector<float> held_;     // the input from base_ on, which outputs still to come may read
};

}  // namespace vocadra::audio
