#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "audio/dictation_recorder.h"
#include "audio/wav.h"
#include "support/fake_audio_host.h"
#include "support/recording.h"

namespace vocadra::audio {
namespace {

using namespace std::chrono_literals;
using platform::InputFormat;
using platform::SampleFormat;

using testing::RecordingSink;

class DictationRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add("usb", "USB Headset", {1, 16000, SampleFormat::I16});
    host.add("builtin", "Built-in Microphone", {1, 48000, SampleFormat::I16});
    host.defaultDevice = 1;
    recorder = std::make_unique<DictationRecorder>(sink, log, host);
    recorder->addCommands(d);
  }
  void TearDown() override { recorder.reset(); }

  fake::FakeDevice& builtin() { return host.devices[1]; }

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

  testing::TestLog testLog{"vocadra-dictation"};
  core::DiagnosticLog& log = testLog.log();
  RecordingSink sink;
  fake::FakeAudioHost host;
  core::TaskPool pool;
  core::Dispatcher d{pool};
  std::unique_ptr<DictationRecorder> recorder;
};

TEST_F(DictationRecorderTest, RecordsMonoSixteenBitAtTheDeviceRate) {
  builtin().format = InputFormat{2, 48000, SampleFormat::I16};
  ASSERT_TRUE(call("start_recording").ok);
  std::vector<std::int16_t> expected;
  for (int b = 0; b < 150; ++b) {  // 1.5 s in 10 ms stereo buffers
    std::vector<std::int16_t> buffer;
    for (int i = 0; i < 480; ++i) {
      const auto v = static_cast<std::int16_t>((b * 480 + i) % 2000 - 1000);
      buffer.insert(buffer.end(), {v, static_cast<std::int16_t>(v + 2)});
      expected.push_back(static_cast<std::int16_t>(v + 1));
    }
    builtin().feed->push(buffer);
  }
  ASSERT_TRUE(builtin().feed->waitPlayed());

  const core::CommandResult r = call("stop_recording");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, (Json{{"durationSec", 1.5}, {"sampleRate", 48000}}));
  const auto wav = recorder->lastWav();
  ASSERT_TRUE(wav);
  const auto reference = encodeWav(expected, 1, 48000);
  EXPECT_TRUE(*wav == std::get<0>(reference));
  EXPECT_EQ(wav->size(), 44u + 144000u);
  EXPECT_EQ(sink.payloadsOf("audio:level").size(), 150u) << "one level per buffer, no throttling";
  EXPECT_TRUE(logged("[audio] stop: 72000 samples, 1.50s @ 48000 Hz"));
  EXPECT_EQ(host.liveStreams(), 0);
  EXPECT_EQ(call("stop_recording").value, "not_recording");
  EXPECT_TRUE(logged("[audio] stop_recording: nothing is being recorded"));
  EXPECT_TRUE(recorder->lastWav()) << "the upload reads it; nothing but the next start clears it";
}

TEST_F(DictationRecorderTest, EveryNonEmptyBufferSendsItsLevel) {
  builtin().format = InputFormat{1, 48000, SampleFormat::F32};
  ASSERT_TRUE(call("start_recording").ok);
  builtin().feed->push(std::vector<float>(480, 1.0f));
  builtin().feed->push(std::vector<float>{});
  builtin().feed->push(std::vector<float>(480, 0.0f));
  ASSERT_TRUE(builtin().feed->waitPlayed());
  EXPECT_EQ(sink.payloadsOf("audio:level"), (std::vector<Json>{1.0, 0.0}));
  EXPECT_EQ(call("stop_recording").value["durationSec"], 0.02);
}

double wallClockMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Once per recording, for the first buffer that holds samples: how long after start_recording it came, and
// the wall-clock time it did, which other programs' clocks can be compared with.
TEST_F(DictationRecorderTest, TheFirstBufferWithSamplesIsLoggedOncePerRecordingWithItsTime) {
  for (const std::size_t recordings : {1u, 2u}) {
    SCOPED_TRACE(recordings);
    const double before = wallClockMs();
    ASSERT_TRUE(call("start_recording").ok);
    builtin().feed->push(std::vector<std::int16_t>{});
    builtin().feed->push(std::vector<std::int16_t>(480, 3));
    builtin().feed->push(std::vector<std::int16_t>(960, 4));
    ASSERT_TRUE(builtin().feed->waitPlayed());
    const double after = wallClockMs();
    ASSERT_TRUE(call("stop_recording").ok);

    const auto lines = testLog.linesStartingWith("[audio] first buffer");
    ASSERT_EQ(lines.size(), recordings);
    double afterStart = -1, at = 0;
    ASSERT_EQ(std::sscanf(lines.back().c_str(),
                          "[audio] first buffer: 480 samples, %lf ms after start_recording (at %lf)",
                          &afterStart, &at),
              2)
        << lines.back();
    EXPECT_GE(afterStart, 0.0);
    EXPECT_LE(afterStart, after - before + 0.1);
    EXPECT_GE(at, before) << "milliseconds since the epoch";
    EXPECT_LE(at, after);
  }
}

TEST_F(DictationRecorderTest, SecondStartKeepsTheFirstRecording) {
  ASSERT_TRUE(call("start_recording").ok);
  builtin().feed->push(std::vector<std::int16_t>(480, 100));
  ASSERT_TRUE(builtin().feed->waitPlayed());
  call("set_input_device", R"({"name":"USB Headset"})");
  const core::CommandResult again = call("start_recording");
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.value.is_null());
  EXPECT_EQ(host.built(), std::vector<std::string>{"builtin"}) << "no second stream, no device switch";
  EXPECT_TRUE(logged("[audio] start_recording: the recording in progress goes on"));
  const core::CommandResult r = call("stop_recording");
  EXPECT_EQ(r.value["durationSec"], 0.01);
  EXPECT_TRUE(recorder->lastWav()) << "the no-op start did not clear the WAV";
}

TEST_F(DictationRecorderTest, StopBeforeAnyBufferHasNoAudioAndLeavesTheWavCleared) {
  ASSERT_TRUE(call("start_recording").ok);
  builtin().feed->push(std::vector<std::int16_t>(480, 1));
  ASSERT_TRUE(builtin().feed->waitPlayed());
  ASSERT_TRUE(call("stop_recording").ok);
  ASSERT_TRUE(recorder->lastWav());

  ASSERT_TRUE(call("start_recording").ok);
  EXPECT_FALSE(recorder->lastWav()) << "cleared when a recording starts";
  EXPECT_EQ(call("stop_recording").value, "no_audio_captured");
  EXPECT_FALSE(recorder->lastWav());
  EXPECT_TRUE(logged("[audio] stop: 0 samples, 0.00s @ 48000 Hz"));
  EXPECT_EQ(call("stop_recording").value, "not_recording");
}

TEST_F(DictationRecorderTest, CaptureFailuresAreReportedAndTheRecordingStaysUntilStop) {
  struct Case {
    SampleFormat format;
    std::optional<std::string> buildError, startError;
    const char* message;
  };
  const Case cases[] = {
      {SampleFormat::I32, {}, {}, "unsupported sample format: I32"},
      {SampleFormat::F64, {}, {}, "unsupported sample format: F64"},
      {SampleFormat::U16, "device busy", {}, "build_input_stream failed: device busy"},
      {SampleFormat::F32, {}, "access denied", "play failed: access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    builtin().format = InputFormat{1, 48000, c.format};
    builtin().buildError = c.buildError;
    builtin().startError = c.startError;
    const std::size_t before = sink.events().size();
    ASSERT_TRUE(call("start_recording").ok) << "the command returns before the stream opens";
    const auto events = sink.waitFor(before + 1);
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().first, "recording:error");
    EXPECT_EQ(events.back().second.dump(),
              Json({{"code", "mic_stream_failed"}, {"message", c.message}}).dump());
    EXPECT_TRUE(call("start_recording").ok);
    EXPECT_EQ(call("stop_recording").value, "no_audio_captured");
    EXPECT_TRUE(logged(std::string("[audio] ") + c.message));
    EXPECT_EQ(host.liveStreams(), 0);
  }
}

TEST_F(DictationRecorderTest, AMicrophoneThatStopsDeliveringIsReportedOnceAndTheNextPressStartsOver) {
  ASSERT_TRUE(call("start_recording").ok);
  builtin().feed->push(std::vector<std::int16_t>(480, 5));
  builtin().feed->fail("PulseAudio: the device went away or the stream was ended");
  ASSERT_TRUE(builtin().feed->waitPlayed());
  sink.waitFor(1);
  ASSERT_EQ(sink.payloadsOf("recording:error").size(), 1u);
  EXPECT_EQ(sink.payloadsOf("recording:error")[0].dump(),
            Json({{"code", "mic_stream_failed"},
                  {"message", "stream error: PulseAudio: the device went away or the stream was ended"}})
                .dump());
  EXPECT_TRUE(logged("[audio] stream error: PulseAudio: the device went away or the stream was ended"));

  // The page shows its message and the user presses again: that opens the microphone anew and records.
  ASSERT_TRUE(call("start_recording").ok);
  builtin().feed->push(std::vector<std::int16_t>(960, 7));
  ASSERT_TRUE(builtin().feed->waitPlayed());
  const core::CommandResult r = call("stop_recording");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["durationSec"], 0.02) << "the new recording alone, not the failed one's samples";
  EXPECT_EQ(host.built().size(), 2u);
  EXPECT_EQ(sink.payloadsOf("recording:error").size(), 1u);
  EXPECT_EQ(host.liveStreams(), 0);
}

TEST_F(DictationRecorderTest, ChosenDeviceIsMatchedByExactNameElseTheDefault) {
  struct Case {
    const char* args;
    bool failEnumeration;
    const char* device;
  };
  const Case cases[] = {
      {R"({"name":"USB Headset"})", false, "usb"},
      {R"({"name":"usb headset"})", false, "builtin"},
      {R"({"name":"Unplugged Mic"})", false, "builtin"},
      {R"({"name":""})", false, "builtin"},
      {R"({"name":null})", false, "builtin"},
      {R"({})", false, "builtin"},
      {R"({"name":"USB Headset"})", true, "builtin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    host.enumerationError =
        c.failEnumeration ? std::optional<std::string>("enumeration failed") : std::nullopt;
    const std::size_t before = host.built().size();
    ASSERT_TRUE(call("set_input_device", c.args).ok);
    ASSERT_TRUE(call("probe_microphone").ok);
    ASSERT_TRUE(call("start_recording").ok);
    call("stop_recording");
    const auto built = host.built();
    ASSERT_EQ(built.size(), before + 2);
    EXPECT_EQ(built[before], c.device) << "probe";
    EXPECT_EQ(built[before + 1], c.device) << "recording";
  }
}

TEST_F(DictationRecorderTest, DeviceAndFormatFailuresFailTheCommands) {
  builtin().format = std::string("format query failed");
  EXPECT_EQ(call("start_recording").value, "format query failed");
  EXPECT_EQ(call("probe_microphone").value, "format query failed");
  EXPECT_EQ(call("stop_recording").value, "not_recording") << "a failed start records nothing";

  host.defaultDevice = -1;
  EXPECT_EQ(call("start_recording").value, "no_input_device");
  EXPECT_EQ(call("probe_microphone").value, "no_input_device");
  const core::CommandResult warm = call("prewarm_audio");
  EXPECT_TRUE(warm.ok);
  EXPECT_TRUE(warm.value.is_null());
  EXPECT_TRUE(host.built().empty());
}

TEST_F(DictationRecorderTest, ListsNamedInputDevicesInOrder) {
  host.add("noname", "", {1, 48000, SampleFormat::I16});
  EXPECT_EQ(call("list_input_devices").value, (Json{"USB Headset", "Built-in Microphone"}));
  host.enumerationError = "no audio service";
  const core::CommandResult r = call("list_input_devices");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json::array());
}

TEST_F(DictationRecorderTest, ProbeOpensAndDropsAStreamAndReportsTheFirstFailure) {
  struct Case {
    SampleFormat format;
    std::optional<std::string> buildError, startError;
    const char* error;  // nullptr: success
    bool logsProbeFailure;
  };
  const Case cases[] = {
      {SampleFormat::U16, {}, {}, nullptr, false},
      {SampleFormat::U8, {}, {}, "unsupported sample format: U8", false},
      {SampleFormat::F32, "device in use", {}, "device in use", true},
      {SampleFormat::F32, {}, "cannot start", "cannot start", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "success");
    builtin().format = InputFormat{2, 44100, c.format};
    builtin().buildError = c.buildError;
    builtin().startError = c.startError;
    const core::CommandResult r = call("probe_microphone");
    EXPECT_EQ(r.ok, c.error == nullptr);
    EXPECT_EQ(r.value, c.error ? Json(c.error) : Json(nullptr));
    EXPECT_EQ(host.liveStreams(), 0);
    if (c.error) EXPECT_EQ(logged(std::string("[audio] mic probe failed: ") + c.error), c.logsProbeFailure);
  }
  EXPECT_TRUE(sink.events().empty()) << "a probe raises no events";
}

}  // namespace
}  // namespace vocadra::audio
