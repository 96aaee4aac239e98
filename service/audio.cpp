#include "audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vocadra::service {
namespace {

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int16_t clamp16(double v) {
  return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

}  // namespace

std::optional<PcmAudio> readWav(std::string_view bytes, std::string& error) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
    error = "not a RIFF/WAVE file";
    return std::nullopt;
  }
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool haveFmt = false;
  std::size_t at = 12;
  while (at + 8 <= n) {
    const std::uint32_t size = le32(p + at + 4);
    const std::size_t body = at + 8;
    if (std::memcmp(p + at, "fmt ", 4) == 0) {
      if (size < 16 || body + 16 > n) break;
      format = le16(p + body);
      channels = le16(p + body + 2);
      rate = le32(p + body + 4);
      bits = le16(p + body + 14);
      if (format == 0xFFFE && size >= 40 && body + 26 <= n) format = le16(p + body + 24);  // extensible
      haveFmt = true;
    } else if (std::memcmp(p + at, "data", 4) == 0) {
      if (!haveFmt) break;
      const bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
      const bool flt = format == 3 && bits == 32;
      if (!(pcm || flt) || channels == 0 || rate == 0) {
        error = "unsupported WAV sample format";
        return std::nullopt;
      }
      const std::size_t width = bits / 8;
      const std::size_t available = std::min<std::size_t>(size, n - body);
      const std::size_t count = available / width / channels * channels;
      PcmAudio audio;
      audio.sampleRate = rate;
      audio.channels = channels;
      audio.interleaved.resize(count);
      const unsigned char* s = p + body;
      for (std::size_t i = 0; i < count; ++i, s += width) {
        std::int16_t v = 0;
        if (flt) {
          float f;
          std::memcpy(&f, s, 4);
          v = clamp16(static_cast<double>(f) * 32767.0);
        } else if (bits == 8) {
          v = static_cast<std::int16_t>((static_cast<int>(s[0]) - 128) << 8);
        } else {
          // The two most significant bytes of a little-endian sample are its last two.
          v = static_cast<std::int16_t>(le16(s + width - 2));
        }
        audio.interleaved[i] = v;
      }
      return audio;
    }
    at = body + size + (size & 1);
  }
  error = haveFmt ? "WAV file has no data chunk" : "WAV file has no fmt chunk";
  return std::nullopt;
}

std::vector<std::int16_t> channelOf(const PcmAudio& audio, std::uint16_t channel) {
  std::vector<std::int16_t> out;
  if (channel >= audio.channels) return out;
  out.reserve(audio.frames());
  for (std::size_t i = channel; i < audio.interleaved.size(); i += audio.channels)
    out.push_back(audio.interleaved[i]);
  return out;
}

std::vector<std::int16_t> resampleTo16k(std::span<const std::int16_t> samples, std::uint32_t rate) {
  if (rate == kEngineRate || rate == 0) return {samples.begin(), samples.end()};
  const double step = static_cast<double>(rate) / kEngineRate;              // input samples per output sample
  const double cutoff = 0.47 * std::min<double>(rate, kEngineRate) / rate;  // cycles per input sample
  const int half = static_cast<int>(std::ceil(8.0 / (2.0 * cutoff)));
  const std::size_t outCount = static_cast<std::size_t>(static_cast<double>(samples.size()) / step);
  std::vector<std::int16_t> out(outCount);
  const long last = static_cast<long>(samples.size()) - 1;
  for (std::size_t o = 0; o < outCount; ++o) {
    const double t = static_cast<double>(o) * step;
    const long centre = static_cast<long>(std::floor(t));
    double acc = 0, norm = 0;
    for (long k = centre - half + 1; k <= centre + half; ++k) {
      if (k < 0 || k > last) continue;
      const double x = t - static_cast<double>(k);
      const double arg = 2.0 * cutoff * x;
      const double sinc = std::abs(arg) < 1e-9 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
      const double w = 0.5 + 0.5 * std::cos(M_PI * x / half);  // Hann window over ±half
      const double h = sinc * w;
      acc += h * samples[static_cast<std::size_t>(k)];
      norm += h;
    }
    out[o] = clamp16(norm > 1e-9 ? acc / norm : 0.0);
  }
  return out;
}

double rmsLevel(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (std::int16_t s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace vocadra::service
