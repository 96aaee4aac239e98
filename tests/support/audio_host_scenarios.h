#pragma once

// The audio host on a real desktop, as one table of scenarios that each system's platform test runs with
// its own devices: the session's PulseAudio server (tests/session/start-pulse) as the Linux host sees it,
// and the same server as WASAPI endpoints through Wine's audio driver. Every scenario asks the host made by
// makeAudioHost() and checks what comes back; the system's test says which devices it has, how a tone is
// spoken into its microphone or played through its speakers, and what its error texts say.
//
// Most scenarios are written once, here. A scenario that needs the desktop to change during the run (a
// device added, unplugged or made the default, the sound server stopped or hung) is written by the one
// system that can do that, in its own test, and the table says why the other cannot run it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_host.h"
#include "support/audio_capture.h"
#include "support/tone_finder.h"

namespace vocadra::audio_scenarios {

using namespace std::chrono_literals;
using platform::AudioBuffer;
using platform::AudioDevice;
using platform::AudioHost;
using platform::InputFormat;
using platform::InputStream;
using platform::LoopbackPacket;
using platform::MixFormat;
using platform::SampleFormat;
using testing::Capture;
using testing::errorOf;
using testing::kAudioPatience;

enum class System { Pulse, Wasapi };

// What a system's test gives the scenarios.
class SoundSystem {
 public:
  virtual ~SoundSystem() = default;

  // ---- the session's devices ----
  // The names inputDevices() lists.
  virtual std::vector<std::string> deviceNames() = 0;
  // "Virtual Microphone", which hears what speak() plays.
  virtual AudioDevice microphone(AudioHost& host) = 0;
  // The microphone's format as defaultInputFormat() gives it.
  virtual InputFormat microphoneFormat() = 0;
  // The default playback device's mix format, read without the host where the system can.
  virtual MixFormat playbackMix() = 0;
  // An id no device has, and a playback device given where a capture device belongs; what building a
  // stream for each says.
  virtual AudioDevice unknownDevice() = 0;
  virtual std::string unknownDeviceError() = 0;
  virtual AudioDevice playbackDevice() = 0;
  virtual std::string playbackDeviceError() = 0;

  // ---- sound ----
  // A tone into the microphone, to its end.
  virtual void speak(double hz, double seconds) = 0;
  // A tone through the default playback device, to its end.
  virtual void play(double hz, double seconds) = 0;
  // Why loopback capture cannot run here, when start() failed the way this system is known to.
  virtual std::optional<std::string> withoutLoopbackCapture(const std::string&) { return std::nullopt; }
  // Whether a loopback packet flagged silent is only quiet (WASAPI) rather than audio that went missing
  // (PulseAudio, where the flag marks a hole).
  virtual bool quietPacketsAreFlagged() = 0;
  // Keeps a capture to listen to, where the system's test does that.
  virtual void keep(const std::string&, const std::vector<float>&, unsigned) {}

  // ---- threads ----
  // Whether a stream's callback that asks the host gets the answer (true) or an error, never a deadlock.
  virtual bool callbacksMayAskTheHost() = 0;
  // Makes the calling thread what the shell's UI thread is, for as long as the result lives.
  virtual std::shared_ptr<void> asUiThread() { return nullptr; }
};

// The session's default playback device, "Speakers", on both systems.
inline constexpr std::uint16_t kSpeakersChannels = 2;
inline constexpr std::uint32_t kSpeakersRate = 48000;

// ---- helpers ----

inline std::unique_ptr<InputStream> started(AudioHost& host, const AudioDevice& device,
                                            const InputFormat& format, Capture& capture) {
  auto built = host.buildInputStream(device, format, capture.onData(), capture.onError());
  EXPECT_EQ(errorOf(built), "");
  if (!errorOf(built).empty()) return nullptr;
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  EXPECT_EQ(stream->start(), std::nullopt);
  return stream;
}

// Records a tone spoken into `device` in `format` and checks all of it arrived, in whole frames and small
// buffers.
inline void recordTone(SoundSystem& system, AudioHost& host, const AudioDevice& device,
                       const InputFormat& format, const std::string& what) {
  Capture capture(format.format, format.channels);
  auto stream = started(host, device, format, capture);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(capture.waitForFrames(1)) << "no audio at all";

  system.speak(440, 1.0);
  // The tone has played once speak() returns; a little more capture holds its tail.
  const std::size_t tail = capture.frames() + format.sampleRate / 5;
  ASSERT_TRUE(capture.waitForFrames(tail));
  stream.reset();

  const auto samples = capture.samples();
  system.keep("microphone-" + what, samples, format.sampleRate);
  const auto tone = testing::findTone(samples, format.sampleRate);
  EXPECT_NEAR(tone.hz, 440, 5);
  // All of the tone, and nothing missing from its middle: the buffers came one after another.
  EXPECT_NEAR(tone.seconds, 1.0, 0.03);
  EXPECT_EQ(tone.quietGaps, 0u);
  EXPECT_EQ(capture.ragged(), 0u) << "a buffer ended inside a frame";
  // Small buffers keep the level meter moving; a second in one piece would freeze it.
  EXPECT_LE(capture.largestBuffer(), format.sampleRate / 20) << "frames in the largest buffer";
  EXPECT_EQ(capture.errors(), std::vector<std::string>{});
}

// An opened and started loopback, or nothing: after a failure, or with `skip` set where the system has no
// loopback capture.
inline std::unique_ptr<platform::LoopbackCapture> startedLoopback(SoundSystem& system, AudioHost& host,
                                                                  MixFormat& mix,
                                                                  std::optional<std::string>& skip) {
  auto loopback = host.loopback();
  const auto opened = loopback->open();
  EXPECT_EQ(errorOf(opened), "");
  if (!errorOf(opened).empty()) return nullptr;
  mix = std::get<MixFormat>(opened);
  EXPECT_TRUE(mix.isFloat && mix.bitsPerSample == 32) << "the loopback delivers 32-bit float";
  if (const auto error = loopback->start()) {
    skip = system.withoutLoopbackCapture(*error);
    if (!skip) ADD_FAILURE() << *error;
    return nullptr;
  }
  return loopback;
}

// ---- the scenarios written once ----

inline void listsTheMicrophonesAndTheDefaultAmongThem(SoundSystem& system) {
  auto host = platform::makeAudioHost();
  const auto listed = host->inputDevices();
  ASSERT_EQ(errorOf(listed), "");
  std::vector<std::string> names;
  std::set<std::string> ids;
  for (const auto& device : std::get<std::vector<AudioDevice>>(listed)) {
    EXPECT_FALSE(device.id.empty()) << device.name;
    ids.insert(device.id);
    names.push_back(device.name);
  }
  // As a set: the order is the system's own (WASAPI's follows the endpoint ids); the PulseAudio host's
  // order is checked by ListsAMicrophoneAddedWhileRunning.
  auto expected = system.deviceNames();
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << "the capture devices, and no playback device";
  EXPECT_EQ(ids.size(), names.size()) << "every device once";
  const auto defaultDevice = host->defaultInputDevice();
  ASSERT_TRUE(defaultDevice);
  EXPECT_TRUE(ids.count(defaultDevice->id)) << defaultDevice->id;
  EXPECT_FALSE(defaultDevice->name.empty());
}

inline void defaultFormatIsTheMicrophonesOwn(SoundSystem& system) {
  auto host = platform::makeAudioHost();
  const auto format = host->defaultInputFormat(system.microphone(*host));
  ASSERT_EQ(errorOf(format), "");
  const auto expected = system.microphoneFormat();
  EXPECT_EQ(std::get<InputFormat>(format).channels, expected.channels);
  EXPECT_EQ(std::get<InputFormat>(format).sampleRate, expected.sampleRate);
  EXPECT_STREQ(sampleFormatName(std::get<InputFormat>(format).format), sampleFormatName(expected.format));
  EXPECT_NE(errorOf(host->defaultInputFormat(system.unknownDevice())), "");
}

inline void anEmptyIdStandsForTheDefaultDevice(SoundSystem&) {
  auto host = platform::makeAudioHost();
  const auto device = host->defaultInputDevice();
  ASSERT_TRUE(device);
  const auto byId = host->defaultInputFormat(*device);
  const auto byEmptyId = host->defaultInputFormat({"", ""});
  ASSERT_EQ(errorOf(byId), "");
  ASSERT_EQ(errorOf(byEmptyId), "");
  EXPECT_EQ(std::get<InputFormat>(byEmptyId).channels, std::get<InputFormat>(byId).channels);
  EXPECT_EQ(std::get<InputFormat>(byEmptyId).sampleRate, std::get<InputFormat>(byId).sampleRate);
}

inline void recordsWhatIsSpokenIntoTheMicrophone(SoundSystem& system) {
  struct Case {
    const char* what;
    bool defaultDevice;                  // or the microphone by its id
    std::optional<SampleFormat> format;  // or the device's own
    std::uint16_t channels = 0;          // or the device's own
  };
  const Case cases[] = {
      {"default_own_format", true, std::nullopt},  {"named_own_format", false, std::nullopt},
      {"default_as_i16", true, SampleFormat::I16}, {"named_as_u16", false, SampleFormat::U16},
      {"default_as_f32", true, SampleFormat::F32}, {"named_as_stereo", false, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = platform::makeAudioHost();
    const auto device = c.defaultDevice ? host->defaultInputDevice() : system.microphone(*host);
    ASSERT_TRUE(device);
    const auto own = host->defaultInputFormat(*device);
    ASSERT_EQ(errorOf(own), "");
    InputFormat format = std::get<InputFormat>(own);
    if (c.format) format.format = *c.format;
    if (c.channels) format.channels = c.channels;
    recordTone(system, *host, *device, format, c.what);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

inline void noCallbackAfterTheStreamIsDestroyed(SoundSystem& system) {
  auto host = platform::makeAudioHost();
  std::atomic<bool> destroyed{false};
  std::atomic<int> lateCalls{0}, calls{0};
  auto built = host->buildInputStream(
      system.microphone(*host), {1, 44100, SampleFormat::I16},
      [&](const AudioBuffer&) {
        ++calls;
        // Slow on purpose, so that the destructor below often meets a callback in progress.
        std::this_thread::sleep_for(2ms);
        if (destroyed) ++lateCalls;
      },
      [&](const std::string&) {
        if (destroyed) ++lateCalls;
      });
  ASSERT_EQ(errorOf(built), "");
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  ASSERT_EQ(stream->start(), std::nullopt);
  for (int i = 0; i < 500 && calls < 5; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(calls, 5);
  stream.reset();
  destroyed = true;
  const int callsAtDestruction = calls;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(lateCalls, 0);
  EXPECT_EQ(calls, callsAtDestruction);
}

inline void nothingIsDeliveredBeforeStartAndStartingTwiceIsHarmless(SoundSystem& system) {
  auto host = platform::makeAudioHost();
  Capture capture(SampleFormat::F32, 1);
  auto built = host->buildInputStream(system.microphone(*host), {1, 44100, SampleFormat::F32},
                                      capture.onData(), capture.onError());
  ASSERT_EQ(errorOf(built), "");
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(capture.frames(), 0u) << "audio before start()";
  ASSERT_EQ(stream->start(), std::nullopt);
  EXPECT_EQ(stream->start(), std::nullopt);
  EXPECT_TRUE(capture.waitForFrames(4410));
}

// A callback that asks the host (from the thread the host runs it on) never hangs it: depending on the
// system it gets the answer or an error, and the host goes on answering everyone else. The host is made
// and asked from a thread like the shell's UI thread.
inline void aCallbackAskingTheHostGetsAnAnswerOrAnErrorNotADeadlock(SoundSystem& system) {
  const auto uiThread = system.asUiThread();
  auto host = platform::makeAudioHost();
  std::promise<std::string> answer;
  std::atomic<bool> asked{false};
  auto built = host->buildInputStream(
      system.microphone(*host), system.microphoneFormat(),
      [&](const AudioBuffer&) {
        if (asked.exchange(true)) return;
        const auto devices = host->inputDevices();
        answer.set_value(errorOf(devices).empty() ? std::to_string(std::get<0>(devices).size()) + " devices"
                                                  : "error: " + errorOf(devices));
      },
      [](const std::string&) {});
  ASSERT_EQ(errorOf(built), "");
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  ASSERT_EQ(stream->start(), std::nullopt);
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(kAudioPatience), std::future_status::ready);
  const auto fromCallback = future.get();
  const auto fromHere = host->inputDevices();
  ASSERT_EQ(errorOf(fromHere), "") << "the host still answers the test's own thread";
  if (system.callbacksMayAskTheHost())
    EXPECT_EQ(fromCallback, std::to_string(std::get<0>(fromHere).size()) + " devices");
  else
    EXPECT_TRUE(fromCallback.starts_with("error: ")) << fromCallback;
}

inline void streamAndLoopbackOutliveTheirHost(SoundSystem& system) {
  auto host = platform::makeAudioHost();
  Capture capture(system.microphoneFormat().format, 1);
  auto built = host->buildInputStream(system.microphone(*host), system.microphoneFormat(), capture.onData(),
                                      capture.onError());
  ASSERT_EQ(errorOf(built), "");
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  auto loopback = host->loopback();
  host.reset();

  ASSERT_EQ(stream->start(), std::nullopt);
  EXPECT_TRUE(capture.waitForFrames(4410));
  ASSERT_EQ(errorOf(loopback->open()), "");
  if (const auto error = loopback->start()) {
    // Where the system has no loopback capture, opening is all of the loopback there is to outlive.
    if (!system.withoutLoopbackCapture(*error)) ADD_FAILURE() << *error;
    return;
  }
  std::size_t frames = 0;
  for (int i = 0; i < 2000 && frames < 4800; ++i) {
    auto next = loopback->next();
    ASSERT_EQ(errorOf(next), "");
    if (auto& packet = std::get<std::optional<LoopbackPacket>>(next))
      frames += packet->frames;
    else
      std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(frames, 4800u);
}

inline void buildingFailsWithATextForWhatCannotBeRecorded(SoundSystem& system) {
  auto host = platform::makeAudioHost();
  const AudioDevice mic = system.microphone(*host);
  const InputFormat own = system.microphoneFormat();
  struct Case {
    const char* what;
    AudioDevice device;
    InputFormat format;
    std::string mentions;
  };
  const Case cases[] = {
      {"unknown device", system.unknownDevice(), own, system.unknownDeviceError()},
      {"a playback device",
       system.playbackDevice(),
       {kSpeakersChannels, kSpeakersRate, own.format},
       system.playbackDeviceError()},
      {"64-bit float", mic, {own.channels, own.sampleRate, SampleFormat::F64}, "F64"},
      {"64-bit integers", mic, {own.channels, own.sampleRate, SampleFormat::I64}, "I64"},
      {"no channels", mic, {0, own.sampleRate, own.format}, "0 channels"},
      {"no rate", mic, {own.channels, 0, own.format}, "0 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> callbacks{0};
    auto built = host->buildInputStream(
        c.device, c.format, [&](const AudioBuffer&) { ++callbacks; },
        [&](const std::string&) { ++callbacks; });
    EXPECT_NE(errorOf(built).find(c.mentions), std::string::npos) << errorOf(built);
    EXPECT_EQ(callbacks, 0);
  }
}

inline void loopbackReportsTheMixFormatAndRefusesOutOfOrderCalls(SoundSystem& system) {
  auto loopback = platform::makeAudioHost()->loopback();
  EXPECT_NE(loopback->start(), std::nullopt) << "started before it was opened";
  EXPECT_NE(errorOf(loopback->next()), "") << "read before it was opened";
  const auto opened = loopback->open();
  ASSERT_EQ(errorOf(opened), "");
  const auto mix = std::get<MixFormat>(opened);
  const auto expected = system.playbackMix();
  EXPECT_EQ(mix.channels, expected.channels);
  EXPECT_EQ(mix.sampleRate, expected.sampleRate);
  EXPECT_EQ(mix.bitsPerSample, expected.bitsPerSample);
  EXPECT_EQ(mix.isFloat, expected.isFloat);
  EXPECT_EQ(mix.channels, kSpeakersChannels);
  EXPECT_EQ(mix.sampleRate, kSpeakersRate);
  EXPECT_NE(errorOf(loopback->next()), "") << "read before it was started";
  const auto again = loopback->open();
  ASSERT_EQ(errorOf(again), "");
  EXPECT_EQ(std::get<MixFormat>(again).sampleRate, mix.sampleRate);
}

inline void loopbackHearsWhatTheDefaultPlaybackDevicePlays(SoundSystem& system) {
  auto host = platform::makeAudioHost();
  MixFormat mix;
  std::optional<std::string> skip;
  auto loopback = startedLoopback(system, *host, mix, skip);
  if (skip) GTEST_SKIP() << *skip;
  if (!loopback) return;

  testing::LoopbackRead read;
  std::atomic<bool> playing{true};
  std::thread player([&] {
    system.play(1000, 1.0);
    playing = false;
  });
  readLoopback(
      *loopback, mix, [&] { return playing.load(); }, read);
  player.join();
  const std::size_t tail = read.first.size() + mix.sampleRate / 5;
  const auto deadline = std::chrono::steady_clock::now() + kAudioPatience;
  readLoopback(
      *loopback, mix,
      [&] {
        return read.error.empty() && read.first.size() < tail && std::chrono::steady_clock::now() < deadline;
      },
      read);
  ASSERT_EQ(read.error, "");
  ASSERT_GE(read.first.size(), tail);

  system.keep("loopback", read.first, mix.sampleRate);
  const auto tone = testing::findTone(read.first, mix.sampleRate);
  EXPECT_NEAR(tone.hz, 1000, 5);
  EXPECT_NEAR(tone.seconds, 1.0, 0.03);
  EXPECT_EQ(tone.quietGaps, 0u);
  EXPECT_EQ(read.misshapen, 0u);
  EXPECT_EQ(read.loudInSilent, 0u);
  if (!system.quietPacketsAreFlagged()) {
    EXPECT_EQ(read.silent, 0u) << "packets of lost audio";
  }
}

// A second of wall time is (nearly) a second of frames once packets flow: quiet stretches are not left out
// of the record.
inline void loopbackKeepsDeliveringSilenceWhileNothingPlays(SoundSystem& system) {
  auto host = platform::makeAudioHost();
  MixFormat mix;
  std::optional<std::string> skip;
  auto loopback = startedLoopback(system, *host, mix, skip);
  if (skip) GTEST_SKIP() << *skip;
  if (!loopback) return;
  testing::LoopbackRead read;
  const auto deadline = std::chrono::steady_clock::now() + kAudioPatience;
  readLoopback(
      *loopback, mix, [&] { return read.first.empty() && std::chrono::steady_clock::now() < deadline; },
      read);
  ASSERT_EQ(read.error, "");
  ASSERT_FALSE(read.first.empty()) << "no packet at all";
  const std::size_t first = read.first.size();
  const auto until = std::chrono::steady_clock::now() + 1s;
  readLoopback(
      *loopback, mix, [&] { return std::chrono::steady_clock::now() < until; }, read);
  ASSERT_EQ(read.error, "");
  EXPECT_GE(read.first.size() - first, mix.sampleRate * 8 / 10);
  EXPECT_TRUE(std::all_of(read.first.begin(), read.first.end(), [](float v) { return v == 0; }));
  EXPECT_EQ(read.misshapen, 0u);
}

// ---- the table ----

struct Scenario {
  const char* name;
  // Written here; or nothing, where only one system can run the scenario and its own test writes it.
  void (*body)(SoundSystem&) = nullptr;
  const char* notOnPulse = nullptr;  // why the scenario cannot run there
  const char* notOnWasapi = nullptr;
};

// Under Wine the endpoints are those of the session's server, listed once per process.
inline constexpr const char* kWineListsOnce =
    "Wine's audio driver lists the server's devices once, when the process first asks: none added, taken "
    "away "
    "or made the default during the run is seen";
inline constexpr const char* kNoServerToLose =
    "a Windows program has no sound server of its own to lose: under Wine the PulseAudio connection is "
    "Wine's "
    "driver's, made once per process from the environment Wine started with, so a test cannot take it away, "
    "hang it or point it elsewhere";

inline std::vector<Scenario> allScenarios() {
  return {
      // devices
      {"ListsTheMicrophonesAndTheDefaultAmongThem", listsTheMicrophonesAndTheDefaultAmongThem},
      {"ListsAMicrophoneAddedWhileRunning", nullptr, nullptr, kWineListsOnce},
      {"DefaultDeviceIsTheDefaultSourceButNeverAMonitor", nullptr, nullptr,
       "Wine's default capture endpoint is its own \"PulseAudio\" endpoint whatever the server's default "
       "source, "
       "and no source added during the run is seen"},
      {"DefaultFormatIsTheMicrophonesOwn", defaultFormatIsTheMicrophonesOwn},
      {"AnEmptyIdStandsForTheDefaultDevice", anEmptyIdStandsForTheDefaultDevice,
       "the PulseAudio host takes the ids the server gives its sources, which are never empty (and nothing "
       "in the "
       "app passes an empty one)"},
      {"DevicesWiderThan16BitsAreRecordedInFloat", nullptr, nullptr,
       "a shared-mode endpoint is always read in the engine's float mix format whatever the device's own "
       "(checked "
       "by DefaultFormatIsTheMicrophonesOwn), and no device of another format can be added during the run"},
      // microphone streams
      {"RecordsWhatIsSpokenIntoTheMicrophone", recordsWhatIsSpokenIntoTheMicrophone},
      {"RecordsAWideStereoMicrophone", nullptr, nullptr, kWineListsOnce},
      {"NoCallbackAfterTheStreamIsDestroyed", noCallbackAfterTheStreamIsDestroyed},
      {"NothingIsDeliveredBeforeStartAndStartingTwiceIsHarmless",
       nothingIsDeliveredBeforeStartAndStartingTwiceIsHarmless},
      {"ACallbackAskingTheHostGetsAnAnswerOrAnErrorNotADeadlock",
       aCallbackAskingTheHostGetsAnAnswerOrAnErrorNotADeadlock},
      {"StreamAndLoopbackOutliveTheirHost", streamAndLoopbackOutliveTheirHost},
      {"BuildingFailsWithATextForWhatCannotBeRecorded", buildingFailsWithATextForWhatCannotBeRecorded},
      {"ReportsTheDeviceGoingAwayWhileRecording", nullptr, nullptr, kWineListsOnce},
      // loopback
      {"LoopbackReportsTheMixFormatAndRefusesOutOfOrderCalls",
       loopbackReportsTheMixFormatAndRefusesOutOfOrderCalls},
      {"LoopbackHearsWhatTheDefaultPlaybackDevicePlays", loopbackHearsWhatTheDefaultPlaybackDevicePlays},
      {"LoopbackKeepsDeliveringSilenceWhileNothingPlays", loopbackKeepsDeliveringSilenceWhileNothingPlays},
      {"LoopbackFollowsTheDefaultPlaybackDevice", nullptr, nullptr, kWineListsOnce},
      {"LoopbackReportsItsPlaybackDeviceGoingAway", nullptr, nullptr, kWineListsOnce},
      // the sound server
      {"WithoutAServerEveryQuestionEndsWithAnError", nullptr, nullptr, kNoServerToLose},
      {"AServerThatNeverAnswersIsGivenUpOn", nullptr, nullptr, kNoServerToLose},
      {"HostReconnectsAfterTheServerRestarts", nullptr, nullptr, kNoServerToLose},
      {"DictationCommandsTellAMissingSoundSystemFromAMissingMicrophone", nullptr, nullptr, kNoServerToLose},
      {"AHungServerCostsACommandAboutOneReplyLimitAndNotOnePerQuestion", nullptr, nullptr, kNoServerToLose},
  };
}

// The scenarios a system runs, each with its body: the table's, or the one its own test writes (keyed by
// name). Every scenario without a body of the table's must have one of the system's own, and the other
// way round.
using OwnBodies = std::map<std::string, std::function<void(SoundSystem&)>>;

struct Runnable {
  std::string name;
  std::function<void(SoundSystem&)> body;
};

inline std::vector<Runnable> scenariosOn(System system, const OwnBodies& own) {
  std::vector<Runnable> out;
  for (const auto& s : allScenarios()) {
    if (system == System::Pulse ? s.notOnPulse : s.notOnWasapi) continue;
    if (s.body) {
      out.push_back({s.name, s.body});
    } else if (auto it = own.find(s.name); it != own.end()) {
      out.push_back({s.name, it->second});
    } else {
      out.push_back({s.name, [name = std::string(s.name)](SoundSystem&) {
                       FAIL() << name << " runs on this system by the table, but its test does not write it";
                     }});
    }
  }
  return out;
}

// The names of the system's own bodies that the table does not give it: written, but never run.
inline std::vector<std::string> strays(System system, const OwnBodies& own) {
  std::vector<std::string> out;
  for (const auto& [name, body] : own) {
    const auto all = allScenarios();
    const auto it = std::find_if(all.begin(), all.end(), [&](const Scenario& s) { return s.name == name; });
    if (it == all.end() || it->body || (system == System::Pulse ? it->notOnPulse : it->notOnWasapi))
      out.push_back(name);
  }
  return out;
}

inline std::string nameOf(const ::testing::TestParamInfo<Runnable>& info) {
  return info.param.name;
}

}  // namespace vocadra::audio_scenarios
