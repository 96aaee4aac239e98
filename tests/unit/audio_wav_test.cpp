#include <gtest/gtest.h>

#include <string>

#include "audio/wav.h"

namespace vocadra::audio {
namespace {

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::string tag(const std::vector<std::uint8_t>& b, std::size_t at) {
  return {b.begin() + at, b.begin() + at + 4};
}

TEST(Wav, HeaderFieldsForMonoAndStereo) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::size_t frames;
    std::uint32_t chunkSize, byteRate, dataSize;
    std::uint16_t blockAlign;
  };
  const Case cases[] = {
      {1, 48000, 72000, 144036, 96000, 144000, 2},  // 1.5 s of dictation at 48 kHz
      {2, 16000, 1600, 6436, 64000, 6400, 4},
  };
  for (const Case& c : cases) {
    const std::vector<std::int16_t> samples(c.frames * c.channels, 0);
    auto encoded = encodeWav(samples, c.channels, c.rate);
    ASSERT_EQ(encoded.index(), 0u) << std::get<1>(encoded);
    const auto& wav = std::get<0>(encoded);
    ASSERT_EQ(wav.size(), kWavHeaderSize + c.dataSize);
    EXPECT_EQ(tag(wav, 0), "RIFF");
    EXPECT_EQ(u32(wav, 4), c.chunkSize);
    EXPECT_EQ(tag(wav, 8), "WAVE");
    EXPECT_EQ(tag(wav, 12), "fmt ");
    EXPECT_EQ(u32(wav, 16), 16u);
    EXPECT_EQ(u16(wav, 20), 1u);
    EXPECT_EQ(u16(wav, 22), c.channels);
    EXPECT_EQ(u32(wav, 24), c.rate);
    EXPECT_EQ(u32(wav, 28), c.byteRate);
    EXPECT_EQ(u16(wav, 32), c.blockAlign);
    EXPECT_EQ(u16(wav, 34), 16u);
    EXPECT_EQ(tag(wav, 36), "data");
    EXPECT_EQ(u32(wav, 40), c.dataSize);
  }
}

TEST(Wav, SamplesFollowTheHeaderLittleEndianInterleaved) {
  auto encoded = encodeWav(std::vector<std::int16_t>{1, -2, 0x1234, -32768}, 2, 16000);
  const auto& wav = std::get<0>(encoded);
  const std::vector<std::uint8_t> data(wav.begin() + kWavHeaderSize, wav.end());
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80}));
}

TEST(Wav, DataBeyondTheRiffSizeLimitIsRefused) {
  EXPECT_EQ(wavHeader(2, 16000, 0xFFFFFFFFull - 36).index(), 0u);
  const auto tooLarge = wavHeader(2, 16000, 0xFFFFFFFFull - 35);
  ASSERT_EQ(tooLarge.index(), 1u);
  EXPECT_NE(std::get<1>(tooLarge).find("4294967260"), std::string::npos) << std::get<1>(tooLarge);
}

TEST(Wav, DurationIsReadBackFromTheHeaderThisProgramWrites) {
  const std::vector<std::int16_t> stereo(2 * 24000, 0);
  auto wav = std::get<0>(encodeWav(stereo, 2, 16000));
  EXPECT_EQ(wavDurationSec(wav), 1.5);
  EXPECT_EQ(wavDurationSec(std::span(wav).first(kWavHeaderSize + 32000)), 0.5) << "only what is there";
  EXPECT_EQ(wavDurationSec(std::span(wav).first(kWavHeaderSize)), 0.0);
  EXPECT_EQ(wavDurationSec(std::span(wav).first(kWavHeaderSize - 1)), std::nullopt);
  for (const std::size_t at : {0u, 8u, 12u, 36u}) {
    auto broken = wav;
    broken[at] = 'X';
    EXPECT_EQ(wavDurationSec(broken), std::nullopt) << "tag at " << at;
  }
  auto noRate = wav;
  std::fill(noRate.begin() + 28, noRate.begin() + 32, 0);
  EXPECT_EQ(wavDurationSec(noRate), std::nullopt);
}

}  // namespace
}  // namespace vocadra::audio
