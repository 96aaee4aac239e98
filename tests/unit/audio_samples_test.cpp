#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/samples.h"
#include "support/fake_audio_host.h"

namespace vocadra::audio {
namespace {

using platform::SampleFormat;

template <typename T>
platform::AudioBuffer bufferOf(const std::vector<T>& samples) {
  return {samples.data(), samples.size()};
}

template <typename T>
std::vector<std::int16_t> fold(const std::vector<T>& samples, SampleFormat format, std::uint16_t channels) {
  std::vector<std::int16_t> out;
  foldToPcm16Mono(bufferOf(samples), format, channels, out);
  return out;
}

TEST(AudioSamples, DictationFoldsEachFormatToOneTruncatedSamplePerGroup) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> got;
    std::vector<std::int16_t> expected;
  };
  const Case cases[] = {
      {"f32 stereo 0.5/0.5", fold<float>({0.5f, 0.5f, 0.5f, 0.5f}, SampleFormat::F32, 2), {16383, 16383}},
      {"f32 mono beyond full scale", fold<float>({1.5f, -1.5f}, SampleFormat::F32, 1), {32767, -32767}},
      {"f32 short last group still divided by c",
       fold<float>({1.0f, 1.0f, 1.0f}, SampleFormat::F32, 2),
       {32767, 16383}},
      {"u16 silence", fold<std::uint16_t>({32768, 32768, 32768, 32768}, SampleFormat::U16, 2), {0, 0}},
      {"u16 extremes", fold<std::uint16_t>({0, 65535}, SampleFormat::U16, 1), {-32768, 32767}},
      {"i16 odd last group divided by c",
       fold<std::int16_t>({100, 200, 301}, SampleFormat::I16, 2),
       {150, 150}},
      {"i16 truncates toward zero", fold<std::int16_t>({-3, 0, 3, 0}, SampleFormat::I16, 2), {-1, 1}},
      {"i16 sums without overflow", fold<std::int16_t>({32767, 32767}, SampleFormat::I16, 2), {32767}},
      {"0 channels count as 1", fold<std::int16_t>({7, -7}, SampleFormat::I16, 0), {7, -7}},
      {"empty buffer", fold<float>({}, SampleFormat::F32, 2), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(AudioSamples, LevelIsThreeTimesTheRmsCappedAtOne) {
  std::vector<std::int16_t> square, quiet;
  for (int i = 0; i < 480; ++i) {
    square.push_back(i % 2 ? 32767 : -32768);
    quiet.push_back(i % 2 ? 3277 : -3277);  // RMS 0.1 of full scale, to 1e-4
  }
  EXPECT_EQ(levelOf(square), 1.0);
  EXPECT_NEAR(levelOf(quiet), 0.3, 1e-4);
  EXPECT_EQ(levelOf(fold<std::uint16_t>({32768, 32768}, SampleFormat::U16, 1)), 0.0);
}

TEST(AudioSamples, Pcm16ClampsToSymmetricFullScale) {
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {
      {1.5f, 32767},
      {1.0f, 32767},
      {-1.0f, -32767},
      {-1.5f, -32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {std::numeric_limits<float>::infinity(), 32767},
      {0.5f, 16383},
      {-0.5f, -16383},
      {0.9999f, 32763},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(toPcm16(c.in), c.out) << c.in;
  EXPECT_NE(toPcm16(-std::numeric_limits<float>::max()), -32768) << "nothing becomes -32768";
}

TEST(AudioSamples, MeetingMicFoldsToTheFloatMeanOfEachGroup) {
  struct Case {
    const char* what;
    std::vector<float> got;
    std::vector<float> expected;
  };
  auto floats = [](const auto& samples, SampleFormat format, std::uint16_t channels) {
    std::vector<float> out;
    foldToFloatMono(bufferOf(samples), format, channels, out);
    return out;
  };
  const Case cases[] = {
      {"f32 as is", floats(std::vector<float>{0.25f, 0.75f, 1.5f}, SampleFormat::F32, 2), {0.5f, 0.75f}},
      {"i16 over 32768",
       floats(std::vector<std::int16_t>{16384, -32768}, SampleFormat::I16, 1),
       {0.5f, -1.0f}},
      {"i16 stereo", floats(std::vector<std::int16_t>{16384, 0}, SampleFormat::I16, 2), {0.25f}},
      {"u16 centred",
       floats(std::vector<std::uint16_t>{49152, 0, 32768}, SampleFormat::U16, 1),
       {0.5f, -1.0f, 0.0f}},
      {"0 channels count as 1", floats(std::vector<float>{0.1f, 0.2f}, SampleFormat::F32, 0), {0.1f, 0.2f}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

std::vector<std::uint8_t> int24(std::initializer_list<std::int32_t> values) {
  std::vector<std::uint8_t> out;
  for (const std::int32_t v : values)
    for (int i = 0; i < 3; ++i)
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  return out;
}

TEST(AudioSamples, LoopbackPacketsBecomeTheMeanOfEachFrame) {
  struct Case {
    const char* what;
    platform::MixFormat format;
    platform::LoopbackPacket packet;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"f32 stereo",
       {2, 48000, 32, true},
       {fake::bytesOf<float>({0.5f, 0.25f, -1.0f, 1.0f}), 2, false},
       {0.375f, 0.0f}},
      // Only a double sum keeps both ones next to 2^24; a float sum would give 5592405.5.
      {"f64 summed in double",
       {3, 48000, 64, true},
       {fake::bytesOf<double>({16777216.0, 1.0, 1.0}), 1, false},
       {5592406.0f}},
      {"f64 narrowed", {1, 48000, 64, true}, {fake::bytesOf<double>({0.1}), 1, false}, {0.1f}},
      {"i16", {1, 44100, 16, false}, {fake::bytesOf<std::int16_t>({16384, -32768}), 2, false}, {0.5f, -1.0f}},
      {"i24 sign-extended",
       {1, 48000, 24, false},
       {int24({0x400000, -0x400000, -0x800000}), 3, false},
       {0.5f, -0.5f, -1.0f}},
      {"i24 stereo", {2, 48000, 24, false}, {int24({0x7FFFFF, -0x7FFFFF}), 1, false}, {0.0f}},
      {"i32",
       {1, 48000, 32, false},
       {fake::bytesOf<std::int32_t>({0x40000000, std::numeric_limits<std::int32_t>::min()}), 2, false},
       {0.5f, -1.0f}},
      {"8-bit gives zeros", {1, 48000, 8, false}, {{200, 10, 255}, 3, false}, {0, 0, 0}},
      {"f16 gives zeros", {1, 48000, 16, true}, {{1, 2, 3, 4}, 2, false}, {0, 0}},
      {"silent flag gives zeros",
       {1, 48000, 32, true},
       {fake::bytesOf<float>({0.5f, 0.5f}), 2, true},
       {0, 0}},
      {"silent without data", {2, 48000, 32, true}, {{}, 4, true}, {0, 0, 0, 0}},
      {"frames past the data are zeros",
       {1, 48000, 16, false},
       {fake::bytesOf<std::int16_t>({16384}), 3, false},
       {0.5f, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<float> out{9.0f};  // appends after what is there
    loopbackPacketToMono(c.packet, c.format, out);
    std::vector<float> expected{9.0f};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected) << c.what;
  }
}

TEST(AudioSamples, DecodableMixFormats) {
  const struct {
    std::uint16_t bits;
    bool isFloat;
    bool decodable;
  } cases[] = {{32, true, true},  {64, true, true},  {16, true, false}, {8, false, true},
               {16, false, true}, {24, false, true}, {32, false, true}, {20, false, false}};
  for (const auto& c : cases)
    EXPECT_EQ(isDecodableMixFormat({2, 48000, c.bits, c.isFloat}), c.decodable)
        << c.bits << " float=" << c.isFloat;
}

}  // namespace
}  // namespace vocadra::audio
