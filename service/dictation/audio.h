#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocadra::service {

inline constexpr std::uint32_t kEngineRate = 16000;
// The sample rates a WAV may declare: the standard rates sound cards run at (ALSA's list) from 8 to
// 192 kHz, which is what a client recording at its microphone's own rate sends. Each reduces to 16 kHz by
// a small fraction (at most 640/441, for 11025 Hz), so the resampler's filter table stays small; any
// other rate is refused before a sample is decoded.
inline constexpr std::uint32_t kSampleRates[] = {8000,  11025, 12000, 16000, 22050,  24000,  32000, 44100,
                                                 48000, 64000, 88200, 96000, 128000, 176400, 192000};
bool standardRate(std::uint32_t rate);

// Where a WAV's bytes are read from: memory, or the chunk files of a meeting upload read in place.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Copies up to `n` bytes from `offset`; returns how many were copied (fewer only at the end).
  virtual std::size_t read(std::uint64_t offset, char* out, std::size_t n) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read(std::uint64_t offset, char* out, std::size_t n) override;

 private:
  std::string_view bytes_;
};

// Files read one after another as one stream of bytes. Throws std::runtime_error when a file cannot be
// opened or read.
class FileSequenceSource final : public ByteSource {
 public:
  explicit FileSequenceSource(std::vector<std::filesystem::path> files);
  std::uint64_t size() const override { return total_; }
  std::size_t read(std::uint64_t offset, char* out, std::size_t n) override;

 private:
  std::vector<std::filesystem::path> files_;
  std::vector<std::uint64_t> starts_;  // offset of each file in the whole
  std::uint64_t total_ = 0;
  std::ifstream open_;  // the file read last, kept open for the next block
  std::size_t openIndex_ = SIZE_MAX;
};

// Where a WAV's samples are and how they are stored.
struct WavLayout {
  std::uint16_t format = 0;  // 1 integer PCM, 3 float
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::uint32_t sampleRate = 0;
  std::uint64_t dataOffset = 0;
  std::uint64_t dataBytes = 0;  // whole frames only, within the source

  std::uint64_t frames() const { return channels ? dataBytes / (bits / 8) / channels : 0; }
  double seconds() const { return sampleRate ? static_cast<double>(frames()) / sampleRate : 0.0; }
};

// The layout of a RIFF/WAVE file of 8-, 16-, 24- or 32-bit integer PCM or 32-bit float, any number of
// channels, at one of kSampleRates; other chunks skipped. A data chunk whose size runs past
// the end (a header never patched) is read to the end. Nothing (and `error` filled) for anything else.
std::optional<WavLayout> readWavLayout(ByteSource& source, std::string& error);

// One channel as 16-bit samples, decoded block by block: no more than that channel is ever in memory.
std::vector<std::int16_t> readChannel(ByteSource& source, const WavLayout& layout, std::uint16_t channel);

// All channels mixed to one, decoded block by block: the mono samples are all that is ever in memory.
std::vector<std::int16_t> readMono(ByteSource& source, const WavLayout& layout);

// To 16 kHz with a windowed-sinc low-pass (cut-off just under the lower of the two Nyquist rates), so
// down-sampled speech does not alias; 16 kHz input is copied. The filter is tabulated once per call for
// each of the fraction's phases, so each output sample costs its taps' multiply-adds and nothing more.
// Throws std::invalid_argument for a rate outside kSampleRates.
std::vector<std::int16_t> resampleTo16k(std::span<const std::int16_t> samples, std::uint32_t rate);

// Root-mean-square level over the whole signal (0 … 32767).
double rmsLevel(std::span<const std::int16_t> samples);

}  // namespace vocadra::service
