#include "dictation/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>

namespace vocadra::service {
namespace {

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr int kMaxRiffChunks = 1000;

std::int16_t clamp16(double v) {
  return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

}  // namespace

bool standardRate(std::uint32_t rate) {
  return std::find(std::begin(kSampleRates), std::end(kSampleRates), rate) != std::end(kSampleRates);
}

std::size_t MemorySource::read(std::uint64_t offset, char* out, std::size_t n) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(n, bytes_.size() - offset);
  std::memcpy(out, bytes_.data() + offset, count);
  return count;
}

FileSequenceSource::FileSequenceSource(std::vector<std::filesystem::path> files) : files_(std::move(files)) {
  for (const auto& file : files_) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) throw std::runtime_error("cannot read " + file.filename().string());
    starts_.push_back(total_);
    total_ += size;
  }
}

std::size_t FileSequenceSource::read(std::uint64_t offset, char* out, std::size_t n) {
  std::size_t copied = 0;
  // From the file holding `offset`: the last one starting at or before it.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  std::size_t index = after == starts_.begin() ? 0 : static_cast<std::size_t>(after - starts_.begin()) - 1;
  while (copied < n && index < files_.size() && offset < total_) {
    const std::uint64_t end = index + 1 < starts_.size() ? starts_[index + 1] : total_;
    if (offset >= end) {
      ++index;
      continue;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - copied, end - offset));
    if (openIndex_ != index) {
      open_ = std::ifstream(files_[index], std::ios::binary);
      openIndex_ = index;
    }
    open_.clear();
    open_.seekg(static_cast<std::streamoff>(offset - starts_[index]));
    open_.read(out + copied, static_cast<std::streamsize>(want));
    if (open_.gcount() != static_cast<std::streamsize>(want))
      throw std::runtime_error("cannot read " + files_[index].filename().string());
    copied += want;
    offset += want;
    ++index;
  }
  return copied;
}

std::optional<WavLayout> readWavLayout(ByteSource& source, std::string& error) {
  const std::uint64_t n = source.size();
  unsigned char head[40];
  if (n < 12 || source.read(0, reinterpret_cast<char*>(head), 12) != 12 ||
      std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    error = "not a RIFF/WAVE file";
    return std::nullopt;
  }
  WavLayout layout;
  bool haveFmt = false;
  std::uint64_t at = 12;
  // Real files have a handful of chunks before the samples; a file made of nothing but empty ones is
  // not walked to its end.
  for (int chunks = 0; at + 8 <= n; ++chunks) {
    if (chunks == kMaxRiffChunks) {
      error = "too many chunks before the samples";
      return std::nullopt;
    }
    if (source.read(at, reinterpret_cast<char*>(head), 8) != 8) break;
    const std::uint32_t size = le32(head + 4);
    const std::uint64_t body = at + 8;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (size < 16 || body + 16 > n) break;
      const std::size_t got =
          source.read(body, reinterpret_cast<char*>(head), std::min<std::uint32_t>(size, 40));
      if (got < 16) break;
      layout.format = le16(head);
      layout.channels = le16(head + 2);
      layout.sampleRate = le32(head + 4);
      layout.bits = le16(head + 14);
      if (layout.format == 0xFFFE && size >= 40 && got >= 26) layout.format = le16(head + 24);  // extensible
      haveFmt = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!haveFmt) break;
      const bool pcm = layout.format == 1 &&
                       (layout.bits == 8 || layout.bits == 16 || layout.bits == 24 || layout.bits == 32);
      const bool flt = layout.format == 3 && layout.bits == 32;
      if (!(pcm || flt) || layout.channels == 0 || layout.sampleRate == 0) {
        error = "unsupported WAV sample format";
        return std::nullopt;
      }
      if (!standardRate(layout.sampleRate)) {
        std::string rates;
        for (std::uint32_t rate : kSampleRates) rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
        error =
            "unsupported sample rate " + std::to_string(layout.sampleRate) + " Hz (read: " + rates + " Hz)";
        return std::nullopt;
      }
      const std::uint64_t frameBytes = static_cast<std::uint64_t>(layout.bits / 8) * layout.channels;
      const std::uint64_t available = std::min<std::uint64_t>(size, n - body);
      layout.dataOffset = body;
      layout.dataBytes = available / frameBytes * frameBytes;
      return layout;
    }
    at = body + size + (size & 1);
  }
  error = haveFmt ? "WAV file has no data chunk" : "WAV file has no fmt chunk";
  return std::nullopt;
}

namespace {

std::int16_t decodeSample(const WavLayout& layout, const unsigned char* s) {
  const std::size_t width = layout.bits / 8;
  if (layout.format == 3) {
    float f;
    std::memcpy(&f, s, 4);
    return clamp16(static_cast<double>(f) * 32767.0);
  }
  if (layout.bits == 8) return static_cast<std::int16_t>((static_cast<int>(s[0]) - 128) << 8);
  // The two most significant bytes of a little-endian sample are its last two.
  return static_cast<std::int16_t>(le16(s + width - 2));
}

// Calls `take(frameBytes)` for every frame of the data, reading the source in blocks of about 64 KiB.
template <class Take>
void forEachFrame(ByteSource& source, const WavLayout& layout, Take take) {
  const std::size_t frameBytes = static_cast<std::size_t>(layout.bits / 8) * layout.channels;
  const std::size_t perBlock = std::max<std::size_t>(1, 65536 / frameBytes);
  std::vector<char> block(perBlock * frameBytes);
  const std::uint64_t frames = layout.frames();
  for (std::uint64_t done = 0; done < frames;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(perBlock, frames - done));
    const std::size_t bytes = count * frameBytes;
    if (source.read(layout.dataOffset + done * frameBytes, block.data(), bytes) != bytes)
      throw std::runtime_error("the WAV data ended early");
    for (std::size_t f = 0; f < count; ++f)
      take(reinterpret_cast<const unsigned char*>(block.data() + f * frameBytes));
    done += count;
  }
}

}  // namespace

std::vector<std::int16_t> readChannel(ByteSource& source, const WavLayout& layout, std::uint16_t channel) {
  std::vector<std::int16_t> out;
  if (channel >= layout.channels) return out;
  out.reserve(static_cast<std::size_t>(layout.frames()));
  const std::size_t offset = static_cast<std::size_t>(layout.bits / 8) * channel;
  forEachFrame(source, layout,
               [&](const unsigned char* frame) { out.push_back(decodeSample(layout, frame + offset)); });
  return out;
}

std::vector<std::int16_t> readMono(ByteSource& source, const WavLayout& layout) {
  std::vector<std::int16_t> out;
  out.reserve(static_cast<std::size_t>(layout.frames()));
  const std::size_t width = layout.bits / 8;
  forEachFrame(source, layout, [&](const unsigned char* frame) {
    long sum = 0;
    for (std::uint16_t c = 0; c < layout.channels; ++c) sum += decodeSample(layout, frame + c * width);
    out.push_back(static_cast<std::int16_t>(sum / layout.channels));
  });
  return out;
}

std::vector<std::int16_t> resampleTo16k(std::span<const std::int16_t> samples, std::uint32_t rate) {
  if (!standardRate(rate))
    throw std::invalid_argument("cannot resample from " + std::to_string(rate) + " Hz");
  if (rate == kEngineRate) return {samples.begin(), samples.end()};
  // Output sample o lies at input position o * down / up. Its distance past the input sample before it
  // is one of `up` fractions, so the filter has `up` phases, each a row of `width` taps computed here once.
  const std::uint32_t common = std::gcd(rate, kEngineRate);
  const std::uint64_t up = kEngineRate / common;
  const std::uint64_t down = rate / common;
  const double cutoff = 0.47 * std::min<double>(rate, kEngineRate) / rate;  // cycles per input sample
  const int half = static_cast<int>(std::ceil(8.0 / (2.0 * cutoff)));
  const std::size_t width = 2 * static_cast<std::size_t>(half);  // input samples centre-half+1 … centre+half
  std::vector<double> taps(up * width);
  std::vector<double> rowSums(up);
  for (std::size_t phase = 0; phase < up; ++phase) {
    for (std::size_t j = 0; j < width; ++j) {
      const double x =
          static_cast<double>(phase) / static_cast<double>(up) + half - 1 - static_cast<double>(j);
      const double arg = 2.0 * cutoff * x;
      const double sinc = std::abs(arg) < 1e-9 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
      const double window = 0.5 + 0.5 * std::cos(M_PI * x / half);  // Hann window over ±half
      taps[phase * width + j] = sinc * window;
      rowSums[phase] += sinc * window;
    }
  }
  const std::size_t outCount = static_cast<std::size_t>(samples.size() * up / down);
  std::vector<std::int16_t> out(outCount);
  const auto count = static_cast<std::int64_t>(samples.size());
  for (std::size_t o = 0; o < outCount; ++o) {
    const std::uint64_t position = o * down;
    const std::size_t phase = static_cast<std::size_t>(position % up);
    const std::int64_t first = static_cast<std::int64_t>(position / up) - half + 1;
    const double* row = &taps[phase * width];
    double acc = 0, norm = 0;
    if (first >= 0 && first + static_cast<std::int64_t>(width) <= count) {
      const std::int16_t* in = samples.data() + first;
      for (std::size_t j = 0; j < width; ++j) acc += row[j] * in[j];
      norm = rowSums[phase];
    } else {  // near either end only the taps over real samples count
      for (std::size_t j = 0; j < width; ++j) {
        const std::int64_t k = first + static_cast<std::int64_t>(j);
        if (k < 0 || k >= count) continue;
        acc += row[j] * samples[static_cast<std::size_t>(k)];
        norm += row[j];
      }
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
