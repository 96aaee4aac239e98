#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "audio/meeting_recorder.h"
#include "audio/resampler.h"

namespace vocadra::audio {
namespace {

std::vector<float> ramp(std::size_t n, float step = 1.0f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(i) * step;
  return out;
}

// Equal bit for bit: EXPECT_EQ on floats would let -0 pass for 0 and fail on NaN.
void expectSameBits(const std::vector<float>& got, const std::vector<float>& expected,
                    const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0)
      FAIL() << what << ": sample " << i << " is " << got[i] << ", expected " << expected[i];
}

TEST(Resampler, OutputLengthIsTheTruncatedRatio) {
  const struct {
    std::size_t in;
    std::uint32_t rate;
    std::size_t out;
  } cases[] = {{480, 48000, 160}, {441, 44100, 160}, {440, 44100, 159}, {1, 48000, 0},
               {3, 96000, 0},     {100, 8000, 200},  {0, 48000, 0},     {5, 0, 80000}};
  for (const auto& c : cases)
    EXPECT_EQ(resampleTo16k(ramp(c.in), c.rate).size(), c.out) << c.in << " @ " << c.rate;
}

TEST(Resampler, InterpolatesBetweenNeighboursAndHoldsTheLastSample) {
  // 8 kHz doubles: every other output lies half-way; the very last has no right neighbour and repeats.
  expectSameBits(resampleTo16k(std::vector<float>{0, 1, 2, 3}, 8000), {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3},
                 "8 kHz");
  const auto down = resampleTo16k(ramp(4800), 48000);
  for (std::size_t i = 0; i < down.size(); ++i) ASSERT_NEAR(down[i], 3.0f * i, 1e-3f) << i;
  const auto odd = resampleTo16k(ramp(4410), 44100);
  for (std::size_t i = 0; i < odd.size(); ++i) ASSERT_NEAR(odd[i], 2.75625 * i, 1e-3) << i;
}

TEST(Resampler, SixteenKilohertzIsCopiedUnchanged) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in{0.25f, inf, -2.0f, -0.0f};  // interpolation would turn inf − inf into NaN
  expectSameBits(resampleTo16k(in, 16000), in, "whole");
  StreamingResampler s(16000);
  std::vector<float> out;
  s.push(in, out);
  s.finish(out);
  expectSameBits(out, in, "streaming");
}

// Random rates, random data and random buffer sizes (empty and one-sample buffers included): the streaming
// output must be the whole-buffer output of the concatenated input, sample for sample.
TEST(Resampler, StreamingEqualsWholeBufferForAnySplit) {
  std::mt19937 rng(20240611);
  const std::uint32_t rates[] = {44100, 48000, 16000, 8000, 96000, 22050, 11025, 32000, 7, 0};
  for (const std::uint32_t rate : rates) {
    for (int run = 0; run < 6; ++run) {
      const std::size_t total = std::uniform_int_distribution<std::size_t>(0, rate > 100 ? 30000 : 40)(rng);
      std::uniform_real_distribution<float> value(-1.2f, 1.2f);
      std::vector<float> input(total);
      for (float& v : input) v = value(rng);

      StreamingResampler streaming(rate);
      std::vector<float> out;
      const std::size_t largest = run % 2 ? 3 : 2000;
      for (std::size_t at = 0; at < total;) {
        const std::size_t n =
            std::min(total - at, std::uniform_int_distribution<std::size_t>(0, largest)(rng));
        streaming.push(std::span<const float>(input).subspan(at, n), out);
        at += n;
      }
      streaming.finish(out);
      EXPECT_EQ(streaming.inputSamples(), total);
      expectSameBits(out, resampleTo16k(input, rate), std::to_string(total) + " @ " + std::to_string(rate));
    }
  }
}

TEST(Resampler, StreamingHoldsBackOnlyWhatTheEndCanChange) {
  // Reducing the rate, an output only exists once the input reaches past its right neighbour, so
  // nothing is ever held back.
  StreamingResampler down(48000);
  std::vector<float> out;
  down.push(ramp(6), out);
  EXPECT_EQ(out.size(), 2u);
  down.finish(out);
  EXPECT_EQ(out.size(), 2u);

  // Raising it, the last outputs depend on whether more input follows.
  StreamingResampler up(8000);
  std::vector<float> held;
  up.push(ramp(2), held);
  EXPECT_EQ(held.size(), 2u) << "the outputs past sample 1 wait for the next sample or the end";
  up.finish(held);
  expectSameBits(held, {0, 0.5f, 1, 1}, "finished at 8 kHz");
}

// The recorder's track (streaming resampler, early 16-bit conversion, blocks released while encoding)
// must produce the same file as resampling whole device-rate buffers at stop.
TEST(Resampler, MeetingTracksEncodeTheSameWavAsWholeBuffers) {
  std::mt19937 rng(7);
  struct Case {
    std::uint32_t micRate;
    std::size_t micSamples;
    std::optional<std::uint32_t> systemRate;  // a call when present
    std::size_t systemSamples;
  };
  const Case cases[] = {
      {48000, 480000, std::nullopt, 0},  // 10 s: several blocks
      {44100, 90000, 48000, 150000},    {48000, 150000, 44100, 90000},
      {16000, 33000, 96000, 70000},     {8000, 5000, 0, 0},
      {48000, 0, 48000, 9600},          {96000, 1, 16000, 0},
  };
  for (const Case& c : cases) {
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    std::vector<float> mic(c.micSamples), system(c.systemSamples);
    for (float& v : mic) v = value(rng);
    for (float& v : system) v = value(rng);

    MeetingTrack micTrack(c.micRate), systemTrack(c.systemRate.value_or(0));
    auto feed = [&](MeetingTrack& track, const std::vector<float>& all) {
      for (std::size_t at = 0; at < all.size();) {
        const std::size_t n =
            std::min(all.size() - at, std::uniform_int_distribution<std::size_t>(1, 1500)(rng));
        track.append(std::span<const float>(all).subspan(at, n));
        at += n;
      }
      track.finish();
    };
    feed(micTrack, mic);
    feed(systemTrack, system);
    EXPECT_EQ(micTrack.capturedSamples(), c.micSamples);

    const auto streamed = encodeMeetingWav(micTrack, c.systemRate ? &systemTrack : nullptr);
    const auto whole =
        encodeMeetingWavFromFloat(mic, c.micRate, c.systemRate ? &system : nullptr, c.systemRate.value_or(0));
    const std::string what = std::to_string(c.micRate) + "/" + std::to_string(c.systemRate.value_or(0));
    ASSERT_EQ(streamed.index(), 0u) << what;
    ASSERT_EQ(whole.index(), 0u) << what;
    EXPECT_TRUE(std::get<0>(streamed) == std::get<0>(whole)) << what;
    for (std::size_t b = 0; b < micTrack.blockCount(); ++b)
      EXPECT_TRUE(micTrack.block(b).empty()) << "encoding releases every block, " << what;
  }
}

}  // namespace
}  // namespace vocadra::audio
