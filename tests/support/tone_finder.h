#pragma once

// Finding a test tone in captured audio: where it starts and ends, its pitch, and whether samples went
// missing inside it. Shared by the audio host tests of both systems.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vocadra::testing {

// Goertzel: the power of one frequency in x[begin, end).
inline double powerAt(const std::vector<float>& x, std::size_t begin, std::size_t end, double hz,
                      double rate) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const double s0 = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Where a tone sits in a capture, and what it is.
struct ToneFound {
  double seconds = 0;         // from its first to its last loud sample
  double hz = 0;              // the strongest frequency between 100 and 4000 Hz, in 5 Hz steps
  std::size_t quietGaps = 0;  // 5 ms windows inside the tone without sound: audio that went missing
};

inline ToneFound findTone(const std::vector<float>& x, double rate) {
  ToneFound found;
  const auto loud = [](float v) { return std::abs(v) > 0.05f; };
  const auto first = std::find_if(x.begin(), x.end(), loud);
  if (first == x.end()) return found;
  const auto last = std::find_if(x.rbegin(), x.rend(), loud).base();
  const auto begin = static_cast<std::size_t>(first - x.begin()),
             end = static_cast<std::size_t>(last - x.begin());
  found.seconds = (end - begin) / rate;
  double best = 0;
  for (double hz = 100; hz <= 4000; hz += 5) {
    const double power = powerAt(x, begin, end, hz, rate);
    if (power > best) best = power, found.hz = hz;
  }
  const auto window = static_cast<std::size_t>(rate * 0.005);
  for (std::size_t w = begin; w + window <= end; w += window) {
    if (std::none_of(x.begin() + static_cast<std::ptrdiff_t>(w),
                     x.begin() + static_cast<std::ptrdiff_t>(w + window), loud))
      ++found.quietGaps;
  }
  return found;
}

}  // namespace vocadra::testing
