#include "audio/samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vocadra::audio {
namespace {

using platform::SampleFormat;

// Device buffers arrive as untyped bytes; memcpy reads them without alignment or aliasing assumptions and
// compiles to a plain load.
template <typename T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Runs `fold(group, groupSize)` over groups of `channels` samples, the last one possibly short.
template <typename T, typename Fold>
void forEachGroup(const platform::AudioBuffer& buffer, std::size_t channels, Fold fold) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.data);
  if (!bytes) return;
  for (std::size_t at = 0; at < buffer.samples; at += channels) {
    const std::size_t size = std::min(channels, buffer.samples - at);
    fold(bytes + at * sizeof(T), size);
  }
}

std::size_t channelCount(std::uint16_t channels) {
  return channels == 0 ? 1 : channels;
}

}  // namespace

bool isCapturableFormat(SampleFormat format) {
  return format == SampleFormat::I16 || format == SampleFormat::U16 || format == SampleFormat::F32;
}

std::int16_t toPcm16(float x) {
  if (std::isnan(x)) return 0;
  const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

void foldToPcm16Mono(const platform::AudioBuffer& buffer, SampleFormat format, std::uint16_t channels,
                     std::vector<std::int16_t>& out) {
  const std::size_t c = channelCount(channels);
  out.reserve(out.size() + (buffer.samples + c - 1) / c);
  switch (format) {
    case SampleFormat::F32:
      forEachGroup<float>(buffer, c, [&](const std::uint8_t* p, std::size_t n) {
        float sum = -0.0f;
        for (std::size_t j = 0; j < n; ++j) sum += load<float>(p + j * sizeof(float));
        out.push_back(toPcm16(sum / static_cast<float>(c)));
      });
      break;
    case SampleFormat::I16:
      forEachGroup<std::int16_t>(buffer, c, [&](const std::uint8_t* p, std::size_t n) {
        std::int32_t sum = 0;
        for (std::size_t j = 0; j < n; ++j) sum += load<std::int16_t>(p + j * 2);
        out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(c)));
      });
      break;
    case SampleFormat::U16:
      forEachGroup<std::uint16_t>(buffer, c, [&](const std::uint8_t* p, std::size_t n) {
        std::int32_t sum = 0;
        for (std::size_t j = 0; j < n; ++j)
          sum += static_cast<std::int32_t>(load<std::uint16_t>(p + j * 2)) - 32768;
        out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(c)));
      });
      break;
    default:
      break;
  }
}

double levelOf(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0.0;
  double squares = 0.0;
  for (const std::int16_t s : samples) {
    const double v = s / 32768.0;
    squares += v * v;
  }
  return std::min(3.0 * std::sqrt(squares / static_cast<double>(samples.size())), 1.0);
}

void foldToFloatMono(const platform::AudioBuffer& buffer, SampleFormat format, std::uint16_t channels,
                     std::vector<float>& out) {
  const std::size_t c = channelCount(channels);
  const float divisor = static_cast<float>(c);
  out.reserve(out.size() + (buffer.samples + c - 1) / c);
  switch (format) {
    case SampleFormat::F32:
      forEachGroup<float>(buffer, c, [&](const std::uint8_t* p, std::size_t n) {
        float sum = -0.0f;
        for (std::size_t j = 0; j < n; ++j) sum += load<float>(p + j * sizeof(float));
        out.push_back(sum / divisor);
      });
      break;
    case SampleFormat::I16:
      forEachGroup<std::int16_t>(buffer, c, [&](const std::uint8_t* p, std::size_t n) {
        float sum = -0.0f;
        for (std::size_t j = 0; j < n; ++j)
          sum += static_cast<float>(load<std::int16_t>(p + j * 2)) / 32768.0f;
        out.push_back(sum / divisor);
      });
      break;
    case SampleFormat::U16:
      forEachGroup<std::uint16_t>(buffer, c, [&](const std::uint8_t* p, std::size_t n) {
        float sum = -0.0f;
        for (std::size_t j = 0; j < n; ++j)
          sum += static_cast<float>(static_cast<std::int32_t>(load<std::uint16_t>(p + j * 2)) - 32768) /
                 32768.0f;
        out.push_back(sum / divisor);
      });
      break;
    default:
      break;
  }
}

bool isDecodableMixFormat(const platform::MixFormat& format) {
  const auto bits = format.bitsPerSample;
  return format.isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

void loopbackPacketToMono(const platform::LoopbackPacket& packet, const platform::MixFormat& format,
                          std::vector<float>& out) {
  const std::size_t start = out.size();
  out.resize(start + packet.frames, 0.0f);
  if (packet.silent) return;

  const std::size_t channels = channelCount(format.channels);
  const std::size_t width = format.bitsPerSample / 8;
  const std::size_t frameBytes = channels * width;
  if (frameBytes == 0) return;
  const std::size_t frames = std::min(packet.frames, packet.bytes.size() / frameBytes);
  const std::uint8_t* data = packet.bytes.data();
  float* mono = out.data() + start;

  // Each format sums in its own sample precision; only f64 frames are summed in double.
  auto meanOf = [&](auto sampleAt) {
    for (std::size_t f = 0; f < frames; ++f) {
      const std::uint8_t* frame = data + f * frameBytes;
      float sum = -0.0f;
      for (std::size_t ch = 0; ch < channels; ++ch) sum += sampleAt(frame + ch * width);
      mono[f] = sum / static_cast<float>(channels);
    }
  };

  if (format.isFloat && format.bitsPerSample == 32) {
    meanOf([](const std::uint8_t* p) { return load<float>(p); });
  } else if (format.isFloat && format.bitsPerSample == 64) {
    for (std::size_t f = 0; f < frames; ++f) {
      const std::uint8_t* frame = data + f * frameBytes;
      double sum = -0.0;
      for (std::size_t ch = 0; ch < channels; ++ch) sum += load<double>(frame + ch * 8);
      mono[f] = static_cast<float>(sum / static_cast<double>(channels));
    }
  } else if (!format.isFloat && format.bitsPerSample == 16) {
    meanOf([](const std::uint8_t* p) { return static_cast<float>(load<std::int16_t>(p)) / 32768.0f; });
  } else if (!format.isFloat && format.bitsPerSample == 24) {
    meanOf([](const std::uint8_t* p) {
      // Shift the three bytes to the top of a 32-bit word and back down so the sign bit spreads.
      const std::uint32_t raw =
          (std::uint32_t{p[0]} << 8) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 24);
      return static_cast<float>(static_cast<std::int32_t>(raw) >> 8) / 8388608.0f;
    });
  } else if (!format.isFloat && format.bitsPerSample == 32) {
    meanOf([](const std::uint8_t* p) { return static_cast<float>(load<std::int32_t>(p)) / 2147483648.0f; });
  }
  // Anything else (8-bit integer included) stays silent.
}

}  // namespace vocadra::audio
