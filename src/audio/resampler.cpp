#include "audio/resampler.h"

#include <algorithm>
#include <cmath>

// Each output is rounded after the product and again after the sum; a fused multiply-add would change the
// last bit and break equality between the streaming and the whole-buffer paths (and with other builds).
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace vocadra::audio {
namespace {

double ratioFor(std::uint32_t rate) {
  return static_cast<double>(kMeetingSampleRate) / static_cast<double>(rate == 0 ? 1 : rate);
}

std::uint64_t outputLength(std::uint64_t inputLength, double ratio) {
  return static_cast<std::uint64_t>(static_cast<double>(inputLength) * ratio);
}

struct Position {
  std::uint64_t k;  // the input sample at or before the output's position
  float f;          // how far past it, narrowed to float before it is used
};

Position positionOf(std::uint64_t i, double ratio) {
  const double p = static_cast<double>(i) / ratio;
  const double k = std::floor(p);
  return {static_cast<std::uint64_t>(k), static_cast<float>(p - k)};
}

float interpolate(float a, float b, float f) {
  return (b - a) * f + a;
}

}  // namespace

std::vector<float> resampleTo16k(std::span<const float> input, std::uint32_t rate) {
  if (input.empty()) return {};
  if (rate == kMeetingSampleRate) return {input.begin(), input.end()};
  const double ratio = ratioFor(rate);
  const std::uint64_t len = input.size();
  const std::uint64_t n = outputLength(len, ratio);
  std::vector<float> out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const Position at = positionOf(i, ratio);
    const float a = at.k < len ? input[at.k] : 0.0f;
    const float b = at.k + 1 < len ? input[at.k + 1] : a;
    out.push_back(interpolate(a, b, at.f));
  }
  return out;
}

StreamingResampler::StreamingResampler(std::uint32_t rate)
    : ratio_(ratioFor(rate)), copy_(rate == kMeetingSampleRate) {}

// The output count only grows with the input (a product and a truncation are monotonic), so an output
// below today's count exists for good; its value is settled once both of its neighbours have arrived,
// because only the final end of the input changes the edge rules. Everything else waits for finish().
void StreamingResampler::push(std::span<const float> input, std::vector<float>& out) {
  received_ += input.size();
  if (copy_) {
    out.insert(out.end(), input.begin(), input.end());
    return;
  }
  held_.insert(held_.end(), input.begin(), input.end());
  const std::uint64_t n = outputLength(received_, ratio_);
  for (; next_ < n; ++next_) {
    const Position at = positionOf(next_, ratio_);
    if (at.k + 1 >= received_) break;
    out.push_back(interpolate(held_[at.k - base_], held_[at.k + 1 - base_], at.f));
  }
  // Positions never move backwards, so nothing before the next output's left neighbour is read again.
  const std::uint64_t keepFrom = std::min(positionOf(next_, ratio_).k, received_);
  if (keepFrom > base_) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(keepFrom - base_));
    base_ = keepFrom;
  }
}

void StreamingResampler::finish(std::vector<float>& out) {
  if (copy_) return;
  const std::uint64_t n = outputLength(received_, ratio_);
  for (; next_ < n; ++next_) {
    const Position at = positionOf(next_, ratio_);
    const float a = at.k < received_ ? held_[at.k - base_] : 0.0f;
    const float b = at.k + 1 < received_ ? held_[at.k + 1 - base_] : a;
    out.push_back(interpolate(a, b, at.f));
  }
  held_.clear();
  held_.shrink_to_fit();
}

}  // namespace vocadra::audio
