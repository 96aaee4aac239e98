#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "audio/meeting_recorder.h"
#include "audio/recording_journal.h"
#include "audio/samples.h"
#include "audio/wav.h"
#include "support/fake_audio_host.h"
#include "support/recording.h"
#include "support/temp_folder.h"

namespace vocadra::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

  // Waits for the answer, which the journal's readers give on a pool thread.
  core::CommandResult call(std::string_view name, const char* json = "{}") {
    std::promise<core::CommandResult> done;
    auto answer = done.get_future();
    d.call(name, Json::parse(json), [&](core::CommandResult r) { done.set_value(std::move(r)); });
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << name << " gave no answer";
      return core::CommandResult::failure("no answer");
    }
    return answer.get();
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

// A channel as the lengths of its alternating runs: sound, silence, sound, … Zeros count as silence only in
// runs of 20 ms or more, or at the end (the shorter side's padding); others are a tone passing zero.
std::vector<std::size_t> runs(const std::vector<std::int16_t>& samples) {
  std::vector<bool> quiet(samples.size(), false);
  for (std::size_t i = 0; i < samples.size();) {
    std::size_t j = i;
    while (j < samples.size() && samples[j] == 0) ++j;
    if (j - i >= 320 || (j == samples.size() && j > i))
      std::fill(quiet.begin() + static_cast<long>(i), quiet.begin() + static_cast<long>(j), true);
    i = j == i ? i + 1 : j;
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    if (i == 0 || quiet[i] != quiet[i - 1]) out.push_back(0);
    ++out.back();
  }
  return out;
}

TEST_F(MeetingRecorderTest, ADeviceThatGoesAwayIsOpenedAgainAndTheGapIsSilenceOnBothSides) {
  struct Case {
    const char* name;
    bool reopenAtOnce;  // the device is there again when the loss is noticed
    const char* micLine;
    const char* systemLine;
  };
  const Case cases[] = {
      {"the sound server restarted", true,
       R"(\[meeting\] microphone lost \(server gone\), reopened after \d+ ms: Built-in Microphone)",
       R"(\[meeting\] system audio interrupted \(server gone\), reopened after \d+ ms)"},
      {"unplugged for a while", false, R"(\[meeting\] microphone back after \d+ ms: Built-in Microphone)",
       R"(\[meeting\] system audio back after \d+ ms)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(call("meeting_start", R"({"source":"CALL"})").ok);
    playMic(4);
    playLoopback(4, 480);
    if (!c.reopenAtOnce) {
      host.unplug("default");
      loopback().setGone(true);
    }
    mic().feed->fail("server gone");
    loopback().fail("server gone");
    ASSERT_TRUE(mic().feed->waitPlayed());
    ASSERT_TRUE(loopback().waitTaken());
    if (!c.reopenAtOnce) {
      std::this_thread::sleep_for(700ms);
      EXPECT_FALSE(
          loggedMatching(R"(\[meeting\] microphone lost \(server gone\); reopening: .*no such device)")
              .empty());
      EXPECT_FALSE(loggedMatching(R"(\[meeting\] system audio lost \(server gone\); reopening: .*)").empty());
      host.unplug("default", false);
      loopback().setGone(false);
    }
    for (int i = 0; i < 250 && (loggedMatching(c.micLine).empty() || loggedMatching(c.systemLine).empty());
         ++i)
      std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(loggedMatching(c.micLine).empty());
    EXPECT_FALSE(loggedMatching(c.systemLine).empty());
    playMic(4);
    playLoopback(4, 480);
    const core::CommandResult r = call("meeting_stop");
    ASSERT_TRUE(r.ok) << r.value;

    const Wav wav(*recorder->copyLastWav());
    const auto left = runs(wav.channel(0));
    const auto right = runs(wav.channel(1));
    if (c.reopenAtOnce) {
      // Nothing worth hearing was missed: one run of sound on each side, all 80 ms of it.
      EXPECT_NEAR(static_cast<double>(left.at(0)), 1280.0, 40.0);
      EXPECT_NEAR(static_cast<double>(right.at(0)), 1280.0, 40.0);
    } else {
      // Sound, the gap, sound on each side; the gaps as long as the time without the devices, and alike.
      ASSERT_GE(left.size(), 3u);
      ASSERT_GE(right.size(), 3u);
      EXPECT_NEAR(static_cast<double>(left[0]), 640.0, 20.0);
      EXPECT_NEAR(static_cast<double>(right[0]), 640.0, 20.0);
      const double leftGap = static_cast<double>(left[1]) / 16000;
      const double rightGap = static_cast<double>(right[1]) / 16000;
      EXPECT_GT(leftGap, 0.6);
      EXPECT_LT(leftGap, 10.0);
      EXPECT_NEAR(leftGap, rightGap, 0.25) << "both sides stay in step";
      EXPECT_NEAR(static_cast<double>(left[2]), 640.0, 20.0);
      EXPECT_NEAR(static_cast<double>(right[2]), 640.0, 20.0);
    }
    EXPECT_EQ(host.liveStreams(), 0);
  }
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
      {"no sound server", [](auto& h) { h.unreachable = "PulseAudio: Connection refused"; },
       "Звуковая система недоступна"},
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
    host.unreachable.reset();
    host.devices[1].format = InputFormat{2, 48000, SampleFormat::F32};
  }
  EXPECT_TRUE(logged("[meeting] the sound system is not reachable: PulseAudio: Connection refused"));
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

// A journal file on the disk that stops taking bytes after `room` of them, as a full disk does, or whose
// flushes fail.
class FailingJournalFile final : public JournalFile {
 public:
  FailingJournalFile(std::unique_ptr<JournalFile> file, std::size_t room, bool syncFails)
      : file_(std::move(file)), room_(room), syncFails_(syncFails) {}
  std::optional<std::string> write(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() <= room_) {
      room_ -= bytes.size();
      return file_->write(bytes);
    }
    file_->write(bytes.first(room_));
    room_ = 0;
    return "cannot write: No space left on device";
  }
  std::optional<std::string> sync() override {
    return syncFails_ ? std::optional<std::string>("cannot flush to disk: Input/output error")
                      : file_->sync();
  }

 private:
  std::unique_ptr<JournalFile> file_;
  std::size_t room_;
  bool syncFails_;
};

// The recorder journaling into a folder of the test's own, in rounds short enough for a test, with start
// times (and so journal ids) the test knows.
class MeetingJournalTest : public MeetingRecorderTest {
 protected:
  void SetUp() override {
    MeetingRecorderTest::SetUp();
    useJournal(options());
  }

  JournalOptions options() {
    JournalOptions o;
    o.folder = journals;
    o.writeEvery = 5ms;
    o.syncEvery = 20ms;
    o.nowMs = [this] { return nextStart++; };
    return o;
  }
  void useJournal(JournalOptions o) {
    recorder.reset();
    recorder = std::make_unique<MeetingRecorder>(log, host, std::move(o));
    recorder->addCommands(d);
  }

  fs::path journal(const std::string& id) const { return journals / (id + ".vjr"); }
  std::set<std::string> journalFolderListing() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(journals, ec)) out.insert(e.path().filename().string());
    return out;
  }

  // Waits until the file holds at least this many samples of each channel. Reading while the recorder
  // appends is what a reader after a crash does.
  bool waitJournaled(const fs::path& path, std::uint64_t mic, std::uint64_t system = 0) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const auto read = inspectJournal(path);
      if (const auto* c = std::get_if<JournalContents>(&read))
        if (c->sampleCounts[0] >= mic && c->sampleCounts[1] >= system) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Waits until more than `before` lines start with `prefix`.
  bool waitLogged(const std::string& prefix, std::size_t before) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (testLog.linesStartingWith(prefix).size() > before) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // A journal left behind by an earlier session.
  void leaveJournal(std::int64_t start, const char* source, std::uint16_t channels,
                    const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& system = {},
                    std::optional<std::string> meetingId = {}) {
    fs::create_directories(journals);
    auto created = JournalWriter::create(journals, {source, channels, start});
    ASSERT_EQ(created.index(), 0u) << std::get<std::string>(created);
    auto& writer = *std::get<0>(created);
    ASSERT_EQ(writer.id(), std::to_string(start));
    if (meetingId) ASSERT_FALSE(writer.appendMeetingId(*meetingId));
    if (!mic.empty()) ASSERT_FALSE(writer.appendSamples(0, mic));
    if (!system.empty()) ASSERT_FALSE(writer.appendSamples(1, system));
  }

  testing::TempFolder temp{"vocadra-meeting-journal"};
  fs::path journals = temp / "journal";
  std::int64_t nextStart = 1719400000000;
};

std::vector<std::int16_t> pcm(std::size_t n, int seed) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<std::int16_t>(seed * 1000 + static_cast<int>(i)));
  return out;
}

TEST_F(MeetingJournalTest, TheJournalGrowsWhileRecordingAndEndsHoldingTheWav) {
  ASSERT_TRUE(call("meeting_start", R"({"source":"CALL"})").ok);
  ASSERT_EQ(recorder->journalInProgress(), "1719400000000");
  const fs::path path = journal("1719400000000");
  EXPECT_TRUE(logged("[meeting] journal -> " + path.string()));

  auto micMono = playMic(10);             // 1600 samples at 16 kHz, the last held back until more comes
  auto systemMono = playLoopback(5, 96);  // 160
  ASSERT_TRUE(waitJournaled(path, 1599, 159)) << "on disk before stop";
  const auto more = playMic(10);
  micMono.insert(micMono.end(), more.begin(), more.end());
  ASSERT_TRUE(waitJournaled(path, 3199, 159)) << "and growing";
  const JournalContents midway = std::get<JournalContents>(inspectJournal(path));
  EXPECT_EQ(midway.source, "CALL");
  EXPECT_EQ(midway.channels, 2u);
  EXPECT_EQ(midway.startedAtMs, 1719400000000);

  const core::CommandResult r = call("meeting_stop");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value.dump(), R"({"durationSec":0.2,"fileSize":12844,"channelLayout":"stereo",)"
                            R"("sampleRate":16000,"journalId":"1719400000000"})");
  const auto wav = recorder->copyLastWav();
  ASSERT_TRUE(wav);
  EXPECT_TRUE(*wav == expectedWav(micMono, 48000, &systemMono, 48000)) << "the journal changes no sample";
  const auto rebuilt = journalWav(path);
  ASSERT_EQ(rebuilt.index(), 0u) << std::get<JournalError>(rebuilt).text;
  EXPECT_TRUE(std::get<JournalWav>(rebuilt).wav == *wav) << "everything up to stop is in the journal";
  EXPECT_FALSE(std::get<JournalWav>(rebuilt).contents.damaged);
  EXPECT_EQ(recorder->journalInProgress(), std::nullopt);
}

TEST_F(MeetingJournalTest, TheRecordingInProgressIsNeverOfferedRecoveredOrDeleted) {
  nextStart = 50;  // older than the journal left behind, so oldest-first would reach it first
  leaveJournal(100, "IN_PERSON", 1, pcm(8, 1));
  ASSERT_TRUE(call("meeting_start", R"({"source":"IN_PERSON"})").ok);
  playMic(2);
  ASSERT_TRUE(waitJournaled(journal("50"), 300));

  EXPECT_EQ(call("journal_pending").value["id"], "100");
  const core::CommandResult discard = call("journal_discard", R"({"id":"50"})");
  EXPECT_FALSE(discard.ok);
  EXPECT_EQ(discard.value, "journal_in_progress");
  for (const char* id : {R"({"id":"50"})", R"({"id":"100"})"}) {
    const core::CommandResult recover = call("journal_recover", id);
    EXPECT_FALSE(recover.ok);
    EXPECT_EQ(recover.value, "recording_in_progress");
  }
  EXPECT_EQ(journalFolderListing(), (std::set<std::string>{"50.vjr", "100.vjr"}));

  ASSERT_TRUE(call("journal_discard", R"({"id":"100"})").ok);
  EXPECT_EQ(call("journal_pending").value, nullptr) << "the only journal is the one being written";
  ASSERT_TRUE(call("meeting_stop").ok);
  EXPECT_EQ(journalFolderListing(), std::set<std::string>{"50.vjr"});
}

TEST_F(MeetingJournalTest, LeftBehindJournalsAreOfferedOldestFirstRecoveredAndDiscarded) {
  fs::create_directories(journals);
  std::ofstream(journal("100"), std::ios::binary) << "not a journal";
  leaveJournal(150, "CALL", 2, {});  // a header and nothing else
  const auto mono = pcm(24000, 2);   // 1.5 s
  leaveJournal(200, "IN_PERSON", 1, mono, {}, "meeting-200");
  std::ofstream(journal("200"), std::ios::binary | std::ios::app) << "SMPL\x01";  // the crash cut this one
  leaveJournal(300, "CALL", 2, pcm(5, 3), pcm(9, 4));
  std::ofstream(journals / "notes.txt") << "kept";

  const core::CommandResult pending = call("journal_pending");
  ASSERT_TRUE(pending.ok) << pending.value;
  EXPECT_EQ(pending.value.dump(), R"({"id":"200","source":"IN_PERSON","durationSec":1.5,"startedAt":200,)"
                                  R"("channels":1,"meetingId":"meeting-200"})");
  EXPECT_EQ(journalFolderListing(), (std::set<std::string>{"200.vjr", "300.vjr", "notes.txt"}))
      << "the damaged and the empty one are gone";
  EXPECT_EQ(testLog.linesStartingWith("[meeting] journal removed: ").size(), 2u);

  const core::CommandResult recovered = call("journal_recover", R"({"id":"200"})");
  ASSERT_TRUE(recovered.ok) << recovered.value;
  EXPECT_EQ(recovered.value.dump(), R"({"durationSec":1.5,"fileSize":48044,"channelLayout":"mono",)"
                                    R"("sampleRate":16000,"journalId":"200"})");
  EXPECT_TRUE(*recorder->copyLastWav() == std::get<0>(encodeWav(mono, 1, 16000)));
  EXPECT_EQ(call("journal_pending").value["id"], "200")
      << "recovering keeps the journal until it is discarded";

  ASSERT_TRUE(call("journal_discard", R"({"id":"200"})").ok);
  const core::CommandResult stereo = call("journal_pending");
  EXPECT_EQ(stereo.value.dump(),
            R"({"id":"300","source":"CALL","durationSec":0.0005625,"startedAt":300,"channels":2})");
  ASSERT_TRUE(call("journal_recover", R"({"id":"300"})").ok);
  std::vector<std::int16_t> interleaved;
  for (std::size_t i = 0; i < 9; ++i) {
    interleaved.push_back(i < 5 ? pcm(5, 3)[i] : 0);
    interleaved.push_back(pcm(9, 4)[i]);
  }
  EXPECT_TRUE(*recorder->copyLastWav() == std::get<0>(encodeWav(interleaved, 2, 16000)));

  ASSERT_TRUE(call("journal_discard", R"({"id":"300"})").ok);
  EXPECT_EQ(call("journal_pending").value, nullptr);
  EXPECT_TRUE(call("journal_discard", R"({"id":"300"})").ok) << "discarding again is no error";
  EXPECT_EQ(call("journal_recover", R"({"id":"300"})").value, "journal_not_found");
  EXPECT_EQ(journalFolderListing(), std::set<std::string>{"notes.txt"});
}

// A gate the journal's readers wait at, opened from another thread after a while: a command that held
// its caller through the read would still end, only too late.
struct HeldRead {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> over = false;
  std::thread opener;

  void openSoon() {
    opener = std::thread([this] {
      std::this_thread::sleep_for(300ms);
      over = true;
      open.set_value();
    });
  }
  ~HeldRead() {
    if (opener.joinable()) opener.join();
  }
};

// An hour's call is a 230 MB journal, read whole to offer it and twice to rebuild it: the window's thread
// that asks must stay free meanwhile, and a recording it starts then must not wait for the file either.
TEST_F(MeetingJournalTest, TheCallerIsFreeWhileAJournalIsRead) {
  const auto mono = pcm(1600, 2);
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"journal_pending", "{}",
       R"({"id":"200","source":"IN_PERSON","durationSec":0.1,"startedAt":200,"channels":1})"},
      {"journal_recover", R"({"id":"200"})",
       R"({"durationSec":0.1,"fileSize":3244,"channelLayout":"mono","sampleRate":16000,"journalId":"200"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove_all(journals);
    leaveJournal(200, "IN_PERSON", 1, mono);
    HeldRead held;
    std::thread::id reader;
    JournalOptions o = options();
    o.inspect = [&](const fs::path& path) {
      reader = std::this_thread::get_id();
      held.opened.wait();
      return inspectJournal(path);
    };
    o.rebuild = [&](const fs::path& path) {
      reader = std::this_thread::get_id();
      held.opened.wait();
      return journalWav(path);
    };
    useJournal(std::move(o));

    held.openSoon();
    std::promise<core::CommandResult> done;
    auto answer = done.get_future();
    d.call(c.command, Json::parse(c.args), [&](core::CommandResult r) { done.set_value(std::move(r)); });
    EXPECT_FALSE(held.over) << "the call held its caller through the read";
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const core::CommandResult r = answer.get();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value.dump(), c.answer);
    EXPECT_NE(reader, std::this_thread::get_id());
  }
  EXPECT_TRUE(*recorder->copyLastWav() == std::get<0>(encodeWav(mono, 1, 16000)));
}

// The recording started while a journal was rebuilt keeps LastMeetingWav: it is what the page sends next.
TEST_F(MeetingJournalTest, ARecordingStartedWhileAJournalIsRebuiltWins) {
  leaveJournal(200, "IN_PERSON", 1, pcm(1600, 2));
  HeldRead held;
  std::promise<void> reading;
  JournalOptions o = options();
  o.rebuild = [&](const fs::path& path) {
    reading.set_value();
    held.opened.wait();
    return journalWav(path);
  };
  useJournal(std::move(o));

  held.openSoon();
  std::promise<core::CommandResult> done;
  auto answer = done.get_future();
  d.call("journal_recover", Json::parse(R"({"id":"200"})"),
         [&](core::CommandResult r) { done.set_value(std::move(r)); });
  ASSERT_EQ(reading.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(call("meeting_start", R"({"source":"IN_PERSON"})").ok);
  EXPECT_FALSE(held.over) << "the start waited for the read";
  const auto micMono = playMic(10);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get().value, "recording_in_progress");
  ASSERT_TRUE(call("meeting_stop").ok);
  EXPECT_TRUE(*recorder->copyLastWav() == expectedWav(micMono, 48000, nullptr, 0));
  EXPECT_TRUE(testLog.linesStartingWith("[meeting] recovered journal ").empty());
}

TEST_F(MeetingJournalTest, IdsThatAreNotPlainDigitsReachNoFile) {
  leaveJournal(300, "CALL", 2, pcm(5, 3));
  fs::create_directories(temp / "outside");
  std::ofstream(temp / "outside" / "300.vjr") << "outside";
  const char* bad[] = {R"({"id":""})",        R"({"id":"../outside/300"})", R"({"id":"300.vjr"})",
                       R"({"id":"3a"})",      R"({"id":"-300"})",           R"({"id":" 300"})",
                       R"({"id":"/tmp/300"})"};
  for (const char* command : {"journal_recover", "journal_discard"}) {
    for (const char* args : bad) {
      const core::CommandResult r = call(command, args);
      EXPECT_FALSE(r.ok) << command << args;
      EXPECT_EQ(r.value, "invalid_journal_id") << command << args;
    }
    const core::CommandResult number = call(command, R"({"id":300})");
    EXPECT_FALSE(number.ok);
    EXPECT_NE(number.value.get<std::string>().find("`id`"), std::string::npos) << number.value;
  }
  EXPECT_TRUE(fs::exists(journal("300")));
  EXPECT_TRUE(fs::exists(temp / "outside" / "300.vjr"));
  EXPECT_FALSE(recorder->copyLastWav());
}

TEST_F(MeetingJournalTest, AJournalThatCannotBeWrittenLeavesTheRecordingWhole) {
  struct Case {
    const char* name;
    std::function<void(JournalOptions&)> setup;
    const char* reason;  // how the log line goes on
  };
  const auto failing = [](std::size_t room, bool syncFails) {
    return [room,
            syncFails](const fs::path& path) -> std::variant<std::unique_ptr<JournalFile>, std::error_code> {
      auto made = createJournalFile(path);
      if (made.index() == 1) return made;
      return std::make_unique<FailingJournalFile>(std::move(std::get<0>(made)), room, syncFails);
    };
  };
  const Case cases[] = {
      {"folder is a file",
       [&](JournalOptions&) {
         fs::remove_all(journals);
         std::ofstream(journals) << "plain";
       },
       "cannot create folder "},
      {"header cannot be written", [&](JournalOptions& o) { o.openFile = failing(10, false); },
       "cannot write "},
      {"disk full midway", [&](JournalOptions& o) { o.openFile = failing(30 + 16 + 800, false); },
       "cannot write: No space left on device"},
      {"flushing fails", [&](JournalOptions& o) { o.openFile = failing(SIZE_MAX, true); },
       "cannot flush to disk: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(journals);
    JournalOptions o = options();
    c.setup(o);
    useJournal(std::move(o));
    const std::size_t linesBefore = testLog.linesStartingWith("[meeting] journal off: ").size();

    ASSERT_TRUE(call("meeting_start", R"({"source":"CALL"})").ok);
    auto micMono = playMic(10);
    ASSERT_TRUE(waitLogged("[meeting] journal off: ", linesBefore)) << "while the recording runs";
    const auto more = playMic(10);  // the recording goes on, and no further line comes of it
    micMono.insert(micMono.end(), more.begin(), more.end());
    const auto systemMono = playLoopback(3, 480);
    const core::CommandResult r = call("meeting_stop");
    ASSERT_TRUE(r.ok) << r.value;

    EXPECT_FALSE(r.value.contains("journalId")) << r.value;
    EXPECT_TRUE(*recorder->copyLastWav() == expectedWav(micMono, 48000, &systemMono, 48000));
    const auto lines = testLog.linesStartingWith("[meeting] journal off: ");
    ASSERT_EQ(lines.size(), linesBefore + 1);
    EXPECT_NE(lines.back().find(c.reason), std::string::npos) << lines.back();
    EXPECT_TRUE(listJournals(journals).empty()) << "a journal that missed samples is not left to be offered";
    EXPECT_EQ(call("journal_pending").value, nullptr);
  }
}

TEST_F(MeetingJournalTest, AProgramQuittingMidRecordingLeavesItsJournalForTheNextSession) {
  EXPECT_EQ(call("journal_set_meeting", R"({"meetingId":"m-1"})").value, "not_recording");
  ASSERT_TRUE(call("meeting_start", R"({"source":"VOICE_NOTE"})").ok);
  ASSERT_TRUE(call("journal_set_meeting", R"({"meetingId":"m-42"})").ok);
  const auto micMono = playMic(30);
  recorder.reset();  // quits: no stop, no WAV

  useJournal(options());
  const core::CommandResult pending = call("journal_pending");
  EXPECT_EQ(pending.value.dump(), R"({"id":"1719400000000","source":"VOICE_NOTE","durationSec":0.3,)"
                                  R"("startedAt":1719400000000,"channels":1,"meetingId":"m-42"})");
  ASSERT_TRUE(call("journal_recover", R"({"id":"1719400000000"})").ok);
  EXPECT_TRUE(*recorder->copyLastWav() == expectedWav(micMono, 48000, nullptr, 0));
}

// Rounds too far apart to come during the test: only stop writes, after the tracks settled their last
// samples (44.1 kHz leaves some to settle).
TEST_F(MeetingJournalTest, StopWritesWhatTheLastRoundMissed) {
  JournalOptions o = options();
  o.writeEvery = 1h;
  useJournal(std::move(o));
  loopback().mix = MixFormat{2, 44100, 32, true};
  mic().format = InputFormat{2, 44100, SampleFormat::F32};
  ASSERT_TRUE(call("meeting_start", R"({"source":"CALL"})").ok);
  std::vector<float> micMono;
  for (std::size_t b = 0; b < 7; ++b) {
    const auto buffer = tone(441, b * 441);
    mic().feed->push(buffer);
    foldToFloatMono({buffer.data(), buffer.size()}, SampleFormat::F32, 2, micMono);
  }
  ASSERT_TRUE(mic().feed->waitPlayed());
  const auto systemMono = playLoopback(3, 100);
  EXPECT_EQ(std::get<JournalContents>(inspectJournal(journal("1719400000000"))).frames(), 0u);

  const core::CommandResult r = call("meeting_stop");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["journalId"], "1719400000000");
  const auto rebuilt = journalWav(journal("1719400000000"));
  ASSERT_EQ(rebuilt.index(), 0u) << std::get<JournalError>(rebuilt).text;
  EXPECT_TRUE(std::get<JournalWav>(rebuilt).wav == *recorder->copyLastWav());
  EXPECT_TRUE(*recorder->copyLastWav() == expectedWav(micMono, 44100, &systemMono, 44100));
}

TEST_F(MeetingJournalTest, ARecordingWithoutAudioLeavesNoJournal) {
  ASSERT_TRUE(call("meeting_start", R"({"source":"IN_PERSON"})").ok);
  ASSERT_TRUE(fs::exists(journal("1719400000000")));
  EXPECT_EQ(call("meeting_stop").value, "no_audio_captured");
  EXPECT_TRUE(listJournals(journals).empty());
}

}  // namespace
}  // namespace vocadra::audio
