#include "audio/wav.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vocadra::audio {
namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

std::variant<std::array<std::uint8_t, kWavHeaderSize>, std::string> wavHeader(std::uint16_t channels,
                                                                              std::uint32_t sampleRate,
                                                                              std::uint64_t dataBytes) {
  constexpr std::uint64_t kMaxData = std::numeric_limits<std::uint32_t>::max() - 36;
  if (dataBytes > kMaxData)
    return "WAV data of " + std::to_string(dataBytes) + " bytes exceeds the 4 GiB limit of the RIFF format";
  const std::uint64_t byteRate = std::uint64_t{sampleRate} * channels * 2;
  if (byteRate > std::numeric_limits<std::uint32_t>::max()) return "WAV byte rate out of range";

  std::array<std::uint8_t, kWavHeaderSize> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put32(&h[4], static_cast<std::uint32_t>(36 + dataBytes));
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put32(&h[16], 16);
  put16(&h[20], 1);
  put16(&h[22], channels);
  put32(&h[24], sampleRate);
  put32(&h[28], static_cast<std::uint32_t>(byteRate));
  put16(&h[32], static_cast<std::uint16_t>(channels * 2));
  put16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], static_cast<std::uint32_t>(dataBytes));
  return h;
}

void appendPcm16(std::vector<std::uint8_t>& out, std::span<const std::int16_t> samples) {
  const std::size_t at = out.size();
  out.resize(at + samples.size() * 2);
  std::uint8_t* p = out.data() + at;
  for (const std::int16_t s : samples) {
    put16(p, static_cast<std::uint16_t>(s));
    p += 2;
  }
}

std::variant<std::vector<std::uint8_t>, std::string> encodeWav(std::span<const std::int16_t> interleaved,
                                                               std::uint16_t channels,
                                                               std::uint32_t sampleRate) {
  auto header = wavHeader(channels, sampleRate, std::uint64_t{interleaved.size()} * 2);
  if (auto* error = std::get_if<std::string>(&header)) return std::move(*error);
  const auto& h = std::get<0>(header);
  std::vector<std::uint8_t> file;
  file.reserve(kWavHeaderSize + interleaved.size() * 2);
  file.insert(file.end(), h.begin(), h.end());
  appendPcm16(file, interleaved);
  return file;
}

std::optional<double> wavDurationSec(std::span<const std::uint8_t> wav) {
  if (wav.size() < kWavHeaderSize) return std::nullopt;
  const std::uint8_t* h = wav.data();
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 ||
      std::memcmp(h + 12, "fmt ", 4) != 0 || std::memcmp(h + 36, "data", 4) != 0)
    return std::nullopt;
  const std::uint32_t byteRate = get32(h + 28);
  if (byteRate == 0) return std::nullopt;
  const std::uint64_t present = wav.size() - kWavHeaderSize;
  const std::uint64_t data = std::min<std::uint64_t>(get32(h + 40), present);
  return static_cast<double>(data) / byteRate;
}

}  // namespace vocadra::audio
