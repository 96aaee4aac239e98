#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocadra::service {

inline constexpr std::uint32_t kEngineRate = 16000;

struct PcmAudio {
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::vector<std::int16_t> interleaved;

  std::size_t frames() const { return channels ? interleaved.size() / channels : 0; }
  double seconds() const { return sampleRate ? static_cast<double>(frames()) / sampleRate : 0.0; }
};

// A RIFF/WAVE file of 8-, 16-, 24- or 32-bit integer PCM or 32-bit float, any number of channels, other
// chunks skipped. A data chunk whose size runs past the end (a header never patched) is read to the end.
std::optional<PcmAudio> readWav(std::string_view bytes, std::string& error);

// One channel of the interleaved samples.
std::vector<std::int16_t> channelOf(const PcmAudio& audio, std::uint16_t channel);

// To 16 kHz with a windowed-sinc low-pass (cut-off just under the lower of the two Nyquist rates), so
// down-sampled speech does not alias; 16 kHz input is copied.
std::vector<std::int16_t> resampleTo16k(std::span<const std::int16_t> samples, std::uint32_t rate);

// Root-mean-square level over the whole signal (0 … 32767).
double rmsLevel(std::span<const std::int16_t> samples);

}  // namespace vocadra::service
