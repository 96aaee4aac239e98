#include "audio/meeting_track.h"

#include <algorithm>
#include <utility>

#include "audio/samples.h"
#include "audio/wav.h"
#include "platform/large_pages.h"

namespace vocadra::audio {
namespace {

constexpr std::size_t kFirstBlockSamples = std::size_t{1} << 15;  // 64 KiB
// 32 MiB: above the largest threshold glibc ever moves its mmap limit to, so such a block is always a
// mapping of its own and freeing it returns the memory (Windows' heap does the same for large blocks).
constexpr std::size_t kLargestBlockSamples = std::size_t{1} << 24;

void putSample(std::uint8_t*& p, std::int16_t s) {
  const auto v = static_cast<std::uint16_t>(s);
  *p++ = static_cast<std::uint8_t>(v);
  *p++ = static_cast<std::uint8_t>(v >> 8);
}

// Walks a track's blocks in order, releasing each one once it has been read to its end.
class TrackReader {
 public:
  explicit TrackReader(MeetingTrack& track) : track_(track) {}
  ~TrackReader() {
    for (std::size_t i = block_; i < track_.blockCount(); ++i) track_.releaseBlock(i);
  }
  std::span<const std::int16_t> current() {
    while (block_ < track_.blockCount() && at_ >= track_.block(block_).size()) {
      track_.releaseBlock(block_++);
      at_ = 0;
    }
    return block_ < track_.blockCount() ? track_.block(block_).subspan(at_) : std::span<const std::int16_t>{};
  }
  void advance(std::size_t n) { at_ += n; }

 private:
  MeetingTrack& track_;
  std::size_t block_ = 0;
  std::size_t at_ = 0;
};

std::variant<WavBytes, std::string> startWav(std::uint16_t channels, std::uint64_t frames) {
  auto header = wavHeader(channels, kMeetingSampleRate, frames * channels * 2);
  if (auto* error = std::get_if<std::string>(&header)) return std::move(*error);
  const auto& h = std::get<0>(header);
  WavBytes wav;
  // Reserved, not resized: pages are only touched as the samples are written.
  wav.reserve(kWavHeaderSize + frames * channels * 2);
  platform::preferLargePages(wav.data(), wav.capacity());
  wav.insert(wav.end(), h.begin(), h.end());
  return wav;
}

}  // namespace

void MeetingTrack::setRate(std::uint32_t rate) {
  rate_ = rate;
  resampler_ = StreamingResampler(rate);
}

void MeetingTrack::changeRate(std::uint32_t rate) {
  if (rate == rate_) return;
  if (rate_ != 0) finish();
  setRate(rate);
}

void MeetingTrack::append(std::span<const float> mono) {
  scratch_.clear();
  resampler_.push(mono, scratch_);
  store(scratch_);
}

void MeetingTrack::finish() {
  scratch_.clear();
  resampler_.finish(scratch_);
  store(scratch_);
  scratch_ = {};
}

void MeetingTrack::store(std::span<const float> resampled) {
  while (!resampled.empty()) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
      const std::size_t capacity =
          blocks_.empty() ? kFirstBlockSamples : std::min(blocks_.back().capacity * 2, kLargestBlockSamples);
      blocks_.push_back({std::make_unique_for_overwrite<std::int16_t[]>(capacity), capacity, 0});
    }
    Block& block = blocks_.back();
    const std::size_t n = std::min(resampled.size(), block.capacity - block.used);
    std::int16_t* out = block.samples.get() + block.used;
    for (std::size_t i = 0; i < n; ++i) out[i] = toPcm16(resampled[i]);
    block.used += n;
    size_ += n;
    resampled = resampled.subspan(n);
  }
}

void MeetingTrack::copySamples(std::uint64_t from, std::vector<std::int16_t>& out, std::size_t limit) const {
  std::uint64_t start = 0;  // index of the block's first sample
  for (const Block& b : blocks_) {
    if (limit == 0) return;
    const std::uint64_t end = start + b.used;
    if (end > from) {
      const std::size_t at = from > start ? static_cast<std::size_t>(from - start) : 0;
      const std::size_t count = std::min(limit, b.used - at);
      out.insert(out.end(), b.samples.get() + at, b.samples.get() + at + count);
      limit -= count;
    }
    start = end;
  }
}

std::span<const std::int16_t> MeetingTrack::block(std::size_t index) const {
  const Block& b = blocks_.at(index);
  return {b.samples.get(), b.used};
}

void MeetingTrack::releaseBlock(std::size_t index) {
  Block& b = blocks_.at(index);
  b.samples.reset();
  b.used = 0;
}

std::variant<WavBytes, std::string> encodeMeetingWav(MeetingTrack& mic, MeetingTrack* system) {
  const std::uint16_t channels = system ? 2 : 1;
  const std::uint64_t frames = std::max(mic.size(), system ? system->size() : 0);
  auto started = startWav(channels, frames);
  if (started.index() == 1) return started;
  WavBytes& wav = std::get<WavBytes>(started);

  TrackReader left(mic);
  if (!system) {
    for (auto samples = left.current(); !samples.empty(); samples = left.current()) {
      appendPcm16(wav, samples);
      left.advance(samples.size());
    }
    return started;
  }

  TrackReader right(*system);
  for (std::uint64_t written = 0; written < frames;) {
    const auto l = left.current();
    const auto r = right.current();
    std::uint64_t n = frames - written;
    if (!l.empty()) n = std::min<std::uint64_t>(n, l.size());
    if (!r.empty()) n = std::min<std::uint64_t>(n, r.size());
    const std::size_t at = wav.size();
    wav.resize(at + n * 4);
    std::uint8_t* p = wav.data() + at;
    for (std::size_t i = 0; i < n; ++i) {
      putSample(p, l.empty() ? 0 : l[i]);
      putSample(p, r.empty() ? 0 : r[i]);
    }
    left.advance(n);
    right.advance(n);
    written += n;
  }
  return started;
}

std::variant<WavBytes, std::string> encodeMeetingWavFromFloat(std::span<const float> mic,
                                                              std::uint32_t micRate,
                                                              const std::vector<float>* system,
                                                              std::uint32_t systemRate) {
  const std::vector<float> left = resampleTo16k(mic, micRate);
  const std::vector<float> right = system ? resampleTo16k(*system, systemRate) : std::vector<float>{};
  const std::uint16_t channels = system ? 2 : 1;
  const std::size_t frames = std::max(left.size(), right.size());
  auto started = startWav(channels, frames);
  if (started.index() == 1) return started;
  WavBytes& wav = std::get<WavBytes>(started);
  wav.resize(kWavHeaderSize + frames * channels * 2);
  std::uint8_t* p = wav.data() + kWavHeaderSize;
  for (std::size_t i = 0; i < frames; ++i) {
    putSample(p, i < left.size() ? toPcm16(left[i]) : 0);
    if (system) putSample(p, i < right.size() ? toPcm16(right[i]) : 0);
  }
  return started;
}

}  // namespace vocadra::audio
