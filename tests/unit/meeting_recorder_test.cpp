#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "audio/meeting_recorder.h"
#include "audio/samples.h"
#include "audio/wav.h"
#include "support/fake_audio_host.h"
#include "support/recording.h"

namespace vocadra::audio {
namespace {

using platform::InputFormat;
using platform::MixFormat;
using platform::SampleFormat;

// A decoded 16-bit WAV as the tests look at it.
struct Wav {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;  // interleaved

  explicit Wav(const WavBytes& b) {
    channels = static_cast<std::uint16_t>(b.at(22) | (b.at(23) << 8));
    rate = b[24] | (b[25] << 8) | (b[26] << 16) | (std::uint32_t{b[27]} << 24);
    for (std::size_t at = kWavHeaderSize; at + 1 < b.size(); at += 2)
      samples.push_back(static_cast<std::int16_t>(b[at] | (b[at + 1] << 8)));
  }
  std::vector<std::int16_t> channel(std::size_t c) const {
    std::vector<std::int16_t> out;
    for (std::size_t i = c; i < samples.size(); i += channels) out.push_back(samples[i]);
    return out;
  }
};

// Interleaved stereo floats of a slow sine on the left and a faster one on the right, so every buffer
// differs and a lost, doubled or reordered buffer changes the result.
std::vector<float> tone(std::size_t frames, std::size_t offset, float gain = 0.8f) {
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(offset + i);
    out.push_back(gain * static_cast<float>(std::sin(t * 0.01)));
    out.push_back(gain * static_cast<float>(std::sin(t * 0.037)));
  }
  return out;
}

class MeetingRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add("chosen", "USB Headset", {1, 16000, SampleFormat::I16});
    host.add("default", "Built-in Microphone", {2, 48000, SampleFormat::F32});
    host.defaultDevice = 1;
    recorder = std::make_unique<MeetingRecorder>(log, host);
    recorder->addCommands(d);
  }
  void TearDown() override { recorder.reset(); }

  fake::FakeDevice& mic() { return host.devices[1]; }
  fake::LoopbackScript& loopback() { return *host.loopbackScript; }

  // Plays `buffers` 10 ms stereo buffers on the microphone and returns the mono floats the recorder should
  // have kept of them.
  std::vector<float> playMic(std::size_t buffers) {
    std::vector<float> mono;
    for (std::size_t b = 0; b < buffers; ++b) {
      const auto buffer = tone(480, micPlayed_);
      micPlayed_ += 480;
      mic().feed->push(buffer);
      foldToFloatMono({buffer.data(), buffer.size()}, SampleFormat::F32, 2, mono);
    }
    EXPECT_TRUE(mic().feed->waitPlayed());
    return mono;
  }
  // The same for loopback packets of `frames` frames in the script's f32 stereo mix format.
  std::vector<float> playLoopback(std::size_t packets, std::size_t frames) {
    std::vector<float> mono;
    for (std::size_t p = 0; p < packets; ++p) {
      platform::LoopbackPacket packet{fake::bytesOf(tone(frames, loopPlayed_, 0.5f)), frames, false};
      loopPlayed_ += frames;
      loopbackPacketToMono(packet, std::get<MixFormat>(loopback().mix), mono);
      loopback().push(std::move(packet));
    }
    EXPECT_TRUE(loopback().waitConsumed());
    return mono;
  }

  core::CommandResult call(std::string_view name, const char* json = "{}") {
    core::CommandResult out;
    d.call(name, Json::parse(json), [&](core::CommandResult r) { out = std::move(r); });
    return out;
  }

  std::vector<std::string> logLines() const { return testLog.lines(); }
  bool logged(const std::string& line) {
    const auto lines = logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string loggedMatching(const std::string& pattern) {
    const std::regex re(pattern);
    for (const auto& line : logLines())
      if (std::regex_match(line, re)) return line;
    return {};
  }

  WavBytes expectedWav(const std::vector<float>& micMono, std::uint32_t micRate,
                       const std::vector<float>* system, std::uint32_t systemRate) {
    return std::get<0>(encodeMeetingWavFromFloat(micMono, micRate, system, systemRate));
  }

  testing::TestLog testLog{"vocadra-meeting"};
  core::DiagnosticLog& log = testLog.log();
  fake::FakeAudioHost host;
  core::TaskPool pool;
  core::Dispatcher d{pool};
  std::unique_ptr<MeetingRecorder> recorder;
  std::size_t micPlayed_ = 0;
  std::size_t loopPlayed_ = 0;
};

TEST_F(MeetingRecorderTest, CallIsStereoWithMicLeftAndSystemRightPaddedToTheLonger) {
  ASSERT_TRUE(call("meeting_start", R"({"source":"CALL"})").ok);
  const auto micMono = playMic(10);             // 0.1 s at 48 kHz: 1600 frames at 16 kHz
  const auto systemMono = playLoopback(5, 96);  // 0.01 s at 48 kHz: 160 frames
  const core::CommandResult r = call("meeting_stop");
  ASSERT_TRUE(r.ok) << r.value;

  const auto wavBytes = recorder->copyLastWav();
  ASSERT_TRUE(wavBytes);
  EXPECT_TRUE(*wavBytes == expectedWav(micMono, 48000, &systemMono, 48000));
  const Wav wav(*wavBytes);
  EXPECT_EQ(wav.channels, 2u);
  EXPECT_EQ(wav.rate, 16000u);
  const auto right = wav.channel(1);
  ASSERT_EQ(right.size(), 1600u);
  EXPECT_TRUE(std::any_of(right.begin(), right.begin() + 160, [](auto s) { return s != 0; }));
  EXPECT_TRUE(std::all_of(right.begin() + 160, right.end(), [](auto s) { return s == 0; })) << "padding";
  EXPECT_NE(wav.channel(0), right);

  EXPECT_EQ(r.value.dump(),
            R"({"durationSec":0.1,"fileSize":6444,"channelLayout":"stereo","sampleRate":16000})")
      << "members in this order";
  EXPECT_TRUE(logged("[meeting] start source=CALL"));
  EXPECT_TRUE(logged("[meeting] loopback mix format: 2 ch, 48000 Hz, 32-bit, float=true, decodable=true"));
  EXPECT_FALSE(loggedMatching(R"(\[meeting\] stop: \d+\.\ds wall, mic 4800 samples @ 48000 Hz, )"
                              R"(loopback 480 samples @ 48000 Hz)")
                   .empty())
      << ::testing::PrintToString(logLines());
  EXPECT_TRUE(logged("[meeting] encoded WAV 6444 bytes @ 16000 Hz"));
  EXPECT_EQ(host.liveStreams(), 0);
}

TEST_F(MeetingRecorderTest, OnlyTheExactSourceCallCapturesTheSystem) {
  for (const char* source : {"call", "IN_PERSON", "VOICE_NOTE", "Call"}) {
    SCOPED_TRACE(source);
    ASSERT_TRUE(call("meeting_start", (R"({"source":")" + std::string(source) + R"("})").c_str()).ok);
    const auto micMono = playMic(3);
    const core::CommandResult r = call("meeting_stop");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["channelLayout"], "mono");
    EXPECT_EQ(r.value["durationSec"], 0.03);
    EXPECT_EQ(r.value["fileSize"], 44 + 480 * 2);
    EXPECT_TRUE(*recorder->copyLastWav() == expectedWav(micMono, 48000, nullptr, 0));
    EXPECT_EQ(loopback().opened(), 0);
    EXPECT_FALSE(loggedMatching(R"(\[meeting\] stop: \d+\.\ds wall, mic 1440 samples @ 48000 Hz)").empty());
  }
}

TEST_F(MeetingRecorderTest, PauseDropsAudioFromBothStreamsUntilResume) {
  ASSERT_TRUE(call("meeting_start", R"({"source":"CALL"})").ok);
  auto micKept = playMic(4);
  auto systemKept = playLoopback(2, 480);
  ASSERT_TRUE(call("meeting_pause").ok);
  EXPECT_TRUE(recorder->paused());
  playMic(6);
  playLoopback(3, 480);
  ASSERT_TRUE(call("meeting_resume").ok);
  const auto micLater = playMic(2);
  const auto systemLater = playLoopback(1, 480);
  micKept.insert(micKept.end(), micLater.begin(), micLater.end());
  systemKept.insert(systemKept.end(), systemLater.begin(), systemLater.end());

  const core::CommandResult r = call("meeting_stop");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(*recorder->copyLastWav() == expectedWav(micKept, 48000, &systemKept, 48000));
  EXPECT_EQ(r.value["durationSec"], 0.06);
  EXPECT_FALSE(loggedMatching(R"(.*mic 2880 samples @ 48000 Hz, loopback 1440 samples @ 48000 Hz)").empty());
  EXPECT_TRUE(logged("[meeting] paused"));
  EXPECT_TRUE(logged("[meeting] resumed"));
}

TEST_F(MeetingRecorderTest, PausedFlagOutlivesStopAndIsClearedByTheNextStart) {
  EXPECT_TRUE(call("meeting_pause").ok) << "no recording needed";
  EXPECT_TRUE(call("meeting_resume").value.is_null());
  ASSERT_TRUE(call("meeting_start", R"({"source":"IN_PERSON"})").ok);
  playMic(1);
  call("meeting_pause");
  ASSERT_TRUE(call("meeting_stop").ok);
  EXPECT_TRUE(recorder->paused());
  ASSERT_TRUE(call("meeting_start", R"({"source":"IN_PERSON"})").ok);
  EXPECT_FALSE(recorder->paused());
  playMic(1);
  EXPECT_EQ(call("meeting_stop").value["durationSec"], 0.01);
}

TEST_F(MeetingRecorderTest, LoopbackFailureLeavesTheRightChannelSilentFromThatPoint) {
  struct Case {
    const char* what;
    std::function<void(fake::LoopbackScript&)> script;
    std::size_t packetsBeforeFailure;
    const char* error;
    const char* statsPattern;  // the loopback part of the stop line
  };
  const Case cases[] = {
      {"no capture", [](auto& s) { s.unavailable = true; }, 0,
       "no loopback capture for the default playback device", "loopback 0 samples @ 1 Hz"},
      {"open fails", [](auto& s) { s.mix = std::string("no render endpoint"); }, 0, "no render endpoint",
       "loopback 0 samples @ 1 Hz"},
      {"start fails", [](auto& s) { s.startError = "AUDCLNT_E_DEVICE_IN_USE"; }, 0, "AUDCLNT_E_DEVICE_IN_USE",
       "loopback 0 samples @ 48000 Hz"},
      {"fails midway", [](auto&) {}, 2, "device invalidated", "loopback 192 samples @ 48000 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.loopbackScript = std::make_shared<fake::LoopbackScript>();
    c.script(loopback());
    ASSERT_TRUE(call("meeting_start", R"({"source":"CALL"})").ok);
    std::vector<float> systemMono;
    if (c.packetsBeforeFailure) {
      systemMono = playLoopback(c.packetsBeforeFailure, 96);
      loopback().fail(c.error);
      ASSERT_TRUE(loopback().waitTaken());
    }
    const auto micMono = playMic(3);
    const core::CommandResult r = call("meeting_stop");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["channelLayout"], "stereo");
    EXPECT_EQ(r.value["durationSec"], 0.03) << "from the microphone alone";
    EXPECT_TRUE(*recorder->copyLastWav() == expectedWav(micMono, 48000, &systemMono, 48000));
    const auto right = Wav(*recorder->copyLastWav()).channel(1);
    EXPECT_TRUE(std::all_of(right.begin() + static_cast<long>(systemMono.size() / 3), right.end(),
                            [](auto s) { return s == 0; }));
    EXPECT_TRUE(
        logged(std::string("[meeting] loopback failed (call right channel will be silent): ") + c.error));
    EXPECT_FALSE(loggedMatching(std::string(R"(.*mic 1440 samples @ 48000 Hz, )") + c.statsPattern).empty());
  }
}

TEST_F(MeetingRecorderTest, MicrophoneFailureInACallLeavesTheLeftChannelSilent) {
  struct Case {
    SampleFormat format;
    std::optional<std::string> buildError, startError;
    const char* line;
  };
  const Case cases[] = {
      {SampleFormat::I32, {}, {}, "[meeting] mic build failed: unsupported sample format: I32"},
      {SampleFormat::F32, "device busy", {}, "[meeting] mic build failed: device busy"},
      {SampleFormat::I16, {}, "exclusive mode", "[meeting] mic play failed: exclusive mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    mic().format = InputFormat{2, 48000, c.format};
    mic().buildError = c.buildError;
    mic().startError = c.startError;
    ASSERT_TRUE(call("meeting_start", R"({"source":"CALL"})").ok);
    const auto systemMono = playLoopback(10, 480);
    const core::CommandResult r = call("meeting_stop");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["durationSec"], 0.1) << "from the loopback alone";
    const Wav wav(*recorder->copyLastWav());
    ASSERT_EQ(wav.channels, 2u);
    const auto left = wav.channel(0);
    EXPECT_EQ(left.size(), 1600u);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](auto s) { return s == 0; }));
    EXPECT_TRUE(*recorder->copyLastWav() == expectedWav({}, 48000, &systemMono, 48000));
    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(host.liveStreams(), 0);

    ASSERT_TRUE(call("meeting_start", R"({"source":"IN_PERSON"})").ok);
    EXPECT_EQ(call("meeting_stop").value, "no_audio_captured") << "without a call the microphone is all";
    EXPECT_FALSE(recorder->copyLastWav());
  }
}

TEST_F(MeetingRecorderTest, MicStreamErrorsAreLoggedAndCaptureGoesOn) {
  mic().streamErrors = {"glitch"};
  ASSERT_TRUE(call("meeting_start", R"({"source":"VOICE_NOTE"})").ok);
  playMic(2);
  EXPECT_EQ(call("meeting_stop").value["durationSec"], 0.02);
  EXPECT_TRUE(logged("[meeting] mic stream error: glitch"));
}

TEST_F(MeetingRecorderTest, StartWhileRecordingChangesNothing) {
  ASSERT_TRUE(call("meeting_start", R"({"source":"CALL"})").ok);
  const core::CommandResult again = call("meeting_start", R"({"source":"IN_PERSON"})");
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.value.is_null());
  const auto micMono = playMic(2);
  const core::CommandResult r = call("meeting_stop");
  EXPECT_EQ(r.value["channelLayout"], "stereo") << "the first source holds";
  EXPECT_EQ(host.built().size(), 1u);
  EXPECT_EQ(loopback().opened(), 1);
  EXPECT_FALSE(logged("[meeting] start source=IN_PERSON"));
  EXPECT_EQ(call("meeting_stop").value, "not_recording");
}

TEST_F(MeetingRecorderTest, FailedStartsEmptyTheLastWavAndRecordNothing) {
  struct Case {
    const char* what;
    std::function<void(fake::FakeAudioHost&)> setup;
    const char* error;
  };
  const Case cases[] = {
      {"no default device", [](auto& h) { h.defaultDevice = -1; }, "no_input_device"},
      {"configuration unreadable",
       [](auto& h) { h.devices[1].format = std::string("AUDCLNT_E_NOT_INITIALIZED"); },
       "AUDCLNT_E_NOT_INITIALIZED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder->putBackLastWav({1, 2, 3});
    c.setup(host);
    EXPECT_EQ(call("meeting_start", R"({"source":"CALL"})").value, c.error);
    EXPECT_FALSE(recorder->copyLastWav());
    EXPECT_EQ(call("meeting_stop").value, "not_recording");
    EXPECT_TRUE(host.built().empty());
    host.defaultDevice = 1;
    host.devices[1].format = InputFormat{2, 48000, SampleFormat::F32};
  }
  EXPECT_FALSE(call("meeting_start", "{}").ok) << "source is required";
}

TEST_F(MeetingRecorderTest, SixteenKilohertzIntegerMicrophoneIsKeptSampleForSample) {
  mic().format = InputFormat{1, 16000, SampleFormat::I16};
  ASSERT_TRUE(call("meeting_start", R"({"source":"VOICE_NOTE"})").ok);
  mic().feed->push(std::vector<std::int16_t>{-32768, -16384, 0, 16384, 32767});
  ASSERT_TRUE(mic().feed->waitPlayed());
  const core::CommandResult r = call("meeting_stop");
  EXPECT_EQ(Wav(*recorder->copyLastWav()).samples,
            (std::vector<std::int16_t>{-32767, -16383, 0, 16383, 32766}));
  EXPECT_EQ(r.value["durationSec"], 5.0 / 16000);
}

TEST_F(MeetingRecorderTest, UndecodableMixFormatsRecordSilenceOfTheRightLength) {
  struct Case {
    MixFormat mix;
    const char* formatLine;
    bool warns;
  };
  const Case cases[] = {
      {{2, 44100, 16, true},
       "[meeting] loopback mix format: 2 ch, 44100 Hz, 16-bit, float=true, decodable=false",
       true},
      {{0, 44100, 8, false},
       "[meeting] loopback mix format: 1 ch, 44100 Hz, 8-bit, float=false, decodable=true",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formatLine);
    host.loopbackScript = std::make_shared<fake::LoopbackScript>();
    loopback().mix = c.mix;
    ASSERT_TRUE(call("meeting_start", R"({"source":"CALL"})").ok);
    loopback().push({std::vector<std::uint8_t>(4410 * 4, 0x55), 4410, false});
    ASSERT_TRUE(loopback().waitConsumed());
    playMic(1);
    const core::CommandResult r = call("meeting_stop");
    EXPECT_EQ(r.value["durationSec"], 0.1) << "the silent frames still count";
    const auto right = Wav(*recorder->copyLastWav()).channel(1);
    EXPECT_EQ(right.size(), 1600u);
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](auto s) { return s == 0; }));
    const auto lines = logLines();
    const auto format = std::find(lines.rbegin(), lines.rend(), c.formatLine);
    ASSERT_NE(format, lines.rend());
    ASSERT_NE(format, lines.rbegin());
    EXPECT_EQ(
        *std::prev(format) ==
            "[meeting] WARNING: unsupported loopback format — right channel (system audio) will be silent",
        c.warns);
  }
}

TEST_F(MeetingRecorderTest, LastWavCanBeTakenPutBackAndCopied) {
  ASSERT_TRUE(call("meeting_start", R"({"source":"IN_PERSON"})").ok);
  playMic(1);
  const auto size = call("meeting_stop").value["fileSize"].get<std::size_t>();
  const auto copy = recorder->copyLastWav();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->size(), size);
  auto taken = recorder->takeLastWav();
  EXPECT_TRUE(taken && *taken == *copy);
  EXPECT_FALSE(recorder->takeLastWav()) << "taking leaves it empty";
  EXPECT_FALSE(recorder->copyLastWav());
  recorder->putBackLastWav(std::move(*taken));
  EXPECT_TRUE(recorder->copyLastWav() == copy);
  recorder->putBackLastWav({9});
  EXPECT_TRUE(recorder->copyLastWav() == WavBytes{9}) << "put back replaces what is there";
}

}  // namespace
}  // namespace vocadra::audio
