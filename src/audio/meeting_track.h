#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audio/resampler.h"

namespace vocadra::audio {

using WavBytes = std::vector<std::uint8_t>;

// One stream of a meeting kept as the WAV will hold it: brought to 16 kHz while it is captured and turned
// into the final 16-bit samples at once (the clamp-and-scale is a function of each resampled value alone,
// so doing it early changes nothing). An hour is then 115 MB instead of the 690 MB of device-rate floats.
// Samples sit in blocks that grow up to 32 MiB, so a long recording's memory comes in allocations the C
// library maps on their own and hands back to the system as soon as encoding releases them. Not
// thread-safe: the recorder guards each track with a lock.
class MeetingTrack {
 public:
  explicit MeetingTrack(std::uint32_t rate = 0) { setRate(rate); }

  // The device rate of what will be appended; set before the first append. 0 means not known (yet).
  void setRate(std::uint32_t rate);
  // For a device that came back at another rate: what was resampled so far stays, what follows is resampled
  // from `rate`.
  void changeRate(std::uint32_t rate);
  std::uint32_t rate() const { return rate_; }

  void append(std::span<const float> mono);
  // Settles the last 16 kHz samples, which depended on where the input would end.
  void finish();

  // Samples appended, at the device rate.
  std::uint64_t capturedSamples() const { return resampler_.inputSamples(); }
  // Samples held, at 16 kHz.
  std::uint64_t size() const { return size_; }

  // Appends the samples from index `from` on to `out`, at most `limit` of them, reading across blocks. Only
  // before any block has been released.
  void copySamples(std::uint64_t from, std::vector<std::int16_t>& out,
                   std::size_t limit = std::numeric_limits<std::size_t>::max()) const;

  std::size_t blockCount() const { return blocks_.size(); }
  std::span<const std::int16_t> block(std::size_t index) const;
  // Frees a block once it has been copied out; its span becomes empty.
  void releaseBlock(std::size_t index);

 private:
  struct Block {
    std::unique_ptr<std::int16_t[]> samples;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  void store(std::span<const float> resampled);

  std::uint32_t rate_ = 0;
  StreamingResampler resampler_;
  std::vector<float> scratch_;
  std::vector<Block> blocks_;
  std::uint64_t size_ = 0;
};

// The recording's WAV: 16000 Hz, mono from the microphone alone or, with `system`, stereo with the
// microphone left and the system audio right, the shorter stream padded with silence. Releases the tracks'
// blocks as it copies them, so the samples and the file are not held twice. Both tracks must be finished.
std::variant<WavBytes, std::string> encodeMeetingWav(MeetingTrack& mic, MeetingTrack* system);

// The same file made the direct way, from whole device-rate float buffers resampled at the end. This is
// what MeetingTrack must equal; tests compare against it and the benchmark measures it as the baseline.
std::variant<WavBytes, std::string> encodeMeetingWavFromFloat(std::span<const float> mic,
                                                              std::uint32_t micRate,
                                                              const std::vector<float>* system,
                                                              std::uint32_t systemRate);

}  // namespace vocadra::audio
