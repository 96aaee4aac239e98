// Runs against the private PulseAudio server tests/session/start-pulse sets up (PULSE_SERVER is set): the
// default sink "speakers" (48000 Hz stereo), a null sink "mic_feed" (44100 Hz mono) and the default source
// "virtual_mic" ("Virtual Microphone") that hears whatever is played into mic_feed. Tones go in with paplay
// and are recognised by their frequency in what the host captured.
//
// Set VOCADRA_AUDIO_DUMP=<folder> to keep what each test captured as WAV files to listen to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/dictation_recorder.h"
#include "platform/audio_host.h"
#include "support/recording.h"
#include "support/tone_finder.h"

extern char** environ;

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;

// Only bounds for a broken run; nothing is expected to come close.
constexpr auto kPatience = 10s;

// ---- programs ----

struct ProgramResult {
  int status = -1;  // exit status, -1 when it did not end by itself within the limit
  std::string output;
};

// Runs a program (searched on PATH) to its end, with stdout and stderr collected.
ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::seconds limit = kPatience) {
  ProgramResult result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    result.output = "cannot start " + argv[0];
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(out[0]);
      return result;
    }
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = runProgram(argv);
  EXPECT_EQ(result.status, 0) << "pactl failed: " << result.output;
  return result.output;
}

// A module loaded for one test and unloaded at its end (unless the test unloaded it itself).
class ScopedModule {
 public:
  explicit ScopedModule(const std::vector<std::string>& args) {
    std::vector<std::string> all{"load-module"};
    all.insert(all.end(), args.begin(), args.end());
    index_ = pactl(all);
    while (!index_.empty() && std::isspace(static_cast<unsigned char>(index_.back()))) index_.pop_back();
  }
  ~ScopedModule() {
    if (!index_.empty()) runProgram({"pactl", "unload-module", index_});
  }
  ScopedModule(const ScopedModule&) = delete;
  ScopedModule& operator=(const ScopedModule&) = delete;

  void unload() {
    pactl({"unload-module", index_});
    index_.clear();
  }

 private:
  std::string index_;
};

// Loads a remapped copy of what is played into mic_feed as a source of its own.
std::unique_ptr<ScopedModule> extraMicrophone(const std::string& name, const std::string& description,
                                              const std::vector<std::string>& more = {}) {
  std::vector<std::string> args{"module-remap-source", "source_name=" + name, "master=mic_feed.monitor",
                                "source_properties='device.description=\"" + description + "\"'"};
  args.insert(args.end(), more.begin(), more.end());
  return std::make_unique<ScopedModule>(args);
}

// The start-up virtual microphone taken away for one test and put back as it was afterwards.
class WithoutVirtualMicrophone {
 public:
  WithoutVirtualMicrophone() {
    std::istringstream modules(pactl({"list", "short", "modules"}));
    for (std::string line; std::getline(modules, line);) {
      if (line.find("source_name=virtual_mic") == std::string::npos) continue;
      const auto tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1), tab3 = line.find('\t', tab2 + 1);
      index_ = line.substr(0, tab1);
      name_ = line.substr(tab1 + 1, tab2 - tab1 - 1);
      args_ = line.substr(tab2 + 1, tab3 == std::string::npos ? std::string::npos : tab3 - tab2 - 1);
    }
    EXPECT_FALSE(index_.empty()) << "virtual_mic module not found";
    if (!index_.empty()) pactl({"unload-module", index_});
  }
  ~WithoutVirtualMicrophone() {
    if (index_.empty()) return;
    // pactl takes the whole argument string as one argument too, quoting included.
    runProgram({"pactl", "load-module", name_, args_});
    runProgram({"pactl", "set-default-source", "virtual_mic"});
  }

 private:
  std::string index_, name_, args_;
};

// ---- sound ----

// A 16-bit PCM WAV file, as paplay reads it and as one listens to a capture.
void writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, unsigned rate,
              unsigned channels) {
  std::ofstream out(path, std::ios::binary);
  auto bytes = [&](const auto& value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  bytes(std::uint32_t{36 + dataBytes});
  out.write("WAVEfmt ", 8);
  bytes(std::uint32_t{16});
  bytes(std::uint16_t{1});
  bytes(static_cast<std::uint16_t>(channels));
  bytes(std::uint32_t{rate});
  bytes(std::uint32_t{rate * channels * 2});
  bytes(static_cast<std::uint16_t>(channels * 2));
  bytes(std::uint16_t{16});
  out.write("data", 4);
  bytes(dataBytes);
  out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

// A sine tone at half of full scale on every channel.
std::string toneFile(double hz, double seconds, unsigned rate, unsigned channels) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("vocadra-tone-" + std::to_string(getpid()) + "-" + std::to_string(static_cast<int>(hz)) +
                     "-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav");
  std::vector<std::int16_t> samples;
  for (auto i = 0u; i < static_cast<unsigned>(seconds * rate); ++i) {
    const auto value = static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * hz * i / rate));
    samples.insert(samples.end(), channels, value);
  }
  writeWav(path, samples, rate, channels);
  return path.string();
}

// Plays a tone to its end: into one sink, or the default sink when none is named.
void playTone(double hz, double seconds, unsigned rate, unsigned channels,
              const std::optional<std::string>& sink) {
  const auto file = toneFile(hz, seconds, rate, channels);
  std::vector<std::string> argv{"paplay"};
  if (sink) argv.push_back("--device=" + *sink);
  argv.push_back(file);
  const auto result = runProgram(argv);
  std::filesystem::remove(file);
  ASSERT_EQ(result.status, 0) << "paplay: " << result.output;
}

using testing::findTone;

void dump(const std::string& name, const std::vector<float>& mono, unsigned rate) {
  const char* folder = std::getenv("VOCADRA_AUDIO_DUMP");
  if (!folder) return;
  std::filesystem::create_directories(folder);
  std::vector<std::int16_t> samples;
  for (float v : mono) samples.push_back(static_cast<std::int16_t>(std::clamp(v, -1.f, 1.f) * 32767));
  writeWav(std::filesystem::path(folder) / (name + ".wav"), samples, rate, 1);
}

// ---- what a stream delivered ----

// Collects the first channel of every buffer as floats, whatever the sample format.
class Capture {
 public:
  Capture(SampleFormat format, unsigned channels) : format_(format), channels_(channels) {}

  AudioDataCallback onData() {
    return [this](const AudioBuffer& buffer) {
      std::lock_guard lock(mutex_);
      ++buffers_;
      if (buffer.samples % channels_ != 0) ++ragged_;
      largest_ = std::max(largest_, buffer.samples / channels_);
      for (std::size_t i = 0; i < buffer.samples; i += channels_) first_.push_back(sample(buffer.data, i));
      changed_.notify_all();
    };
  }
  AudioErrorCallback onError() {
    return [this](const std::string& error) {
      std::lock_guard lock(mutex_);
      errors_.push_back(error);
      changed_.notify_all();
    };
  }

  bool waitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, done);
  }
  bool waitForFrames(std::size_t frames) {
    return waitUntil([&] { return first_.size() >= frames; });
  }
  bool waitForError() {
    return waitUntil([&] { return !errors_.empty(); });
  }
  std::size_t frames() {
    std::lock_guard lock(mutex_);
    return first_.size();
  }
  std::vector<float> samples() {
    std::lock_guard lock(mutex_);
    return first_;
  }
  std::size_t buffers() {
    std::lock_guard lock(mutex_);
    return buffers_;
  }
  std::size_t ragged() {
    std::lock_guard lock(mutex_);
    return ragged_;
  }
  std::size_t largestBuffer() {
    std::lock_guard lock(mutex_);
    return largest_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  float sample(const void* data, std::size_t i) const {
    switch (format_) {
      case SampleFormat::F32:
        return static_cast<const float*>(data)[i];
      case SampleFormat::I16:
        return static_cast<const std::int16_t*>(data)[i] / 32768.f;
      case SampleFormat::U16:
        return (static_cast<const std::uint16_t*>(data)[i] - 32768) / 32768.f;
      default:
        ADD_FAILURE() << "format not handled by the test";
        return 0;
    }
  }

  SampleFormat format_;
  unsigned channels_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> first_;
  std::size_t buffers_ = 0, ragged_ = 0, largest_ = 0;
  std::vector<std::string> errors_;
};

template <typename T>
std::string errorOf(const AudioResult<T>& result) {
  const auto* error = std::get_if<std::string>(&result);
  return error ? *error : std::string();
}

// ---- devices ----

TEST(AudioHostPulse, ListsMicrophonesButNotMonitors) {
  auto host = makeAudioHost();
  auto extra = extraMicrophone("second_mic", "Second Microphone");
  const auto listed = host->inputDevices();
  ASSERT_EQ(errorOf(listed), "");
  std::vector<std::pair<std::string, std::string>> devices;
  for (const auto& d : std::get<std::vector<AudioDevice>>(listed)) devices.emplace_back(d.id, d.name);
  // speakers.monitor and mic_feed.monitor are sources too, but they play back what the computer plays.
  EXPECT_EQ(devices, (std::vector<std::pair<std::string, std::string>>{{"virtual_mic", "Virtual Microphone"},
                                                                       {"second_mic", "Second Microphone"}}));
}

TEST(AudioHostPulse, DefaultDeviceIsTheDefaultSourceButNeverAMonitor) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<void>()> arrange;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"the server's default source", [] { return nullptr; }, "virtual_mic"},
      {"another microphone made the default",
       [] {
         std::shared_ptr<ScopedModule> mic = extraMicrophone("other_mic", "Other Microphone");
         pactl({"set-default-source", "other_mic"});
         return mic;
       },
       "other_mic"},
      {"a monitor made the default: the first microphone instead",
       [] {
         pactl({"set-default-source", "speakers.monitor"});
         return nullptr;
       },
       "virtual_mic"},
      {"only monitors left: nothing", [] { return std::make_shared<WithoutVirtualMicrophone>(); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto arranged = c.arrange();
    const auto device = makeAudioHost()->defaultInputDevice();
    EXPECT_EQ(device ? std::optional(device->id) : std::nullopt, c.expected);
    arranged.reset();
    pactl({"set-default-source", "virtual_mic"});
  }
}

TEST(AudioHostPulse, DefaultFormatIsWhatTheDeviceDeliversWithoutLoss) {
  auto host = makeAudioHost();
  const auto virtualMic = host->defaultInputFormat({"virtual_mic", "Virtual Microphone"});
  ASSERT_EQ(errorOf(virtualMic), "");
  EXPECT_EQ(std::get<InputFormat>(virtualMic).channels, 1);
  EXPECT_EQ(std::get<InputFormat>(virtualMic).sampleRate, 44100u);
  EXPECT_EQ(std::get<InputFormat>(virtualMic).format, SampleFormat::I16);

  // Devices whose own samples are wider than 16 bits are recorded in float, never refused.
  struct Case {
    const char* format;
    unsigned channels, rate;
    SampleFormat expected;
  };
  const Case cases[] = {{"u8", 1, 8000, SampleFormat::I16},     {"s16le", 2, 48000, SampleFormat::I16},
                        {"s24le", 2, 96000, SampleFormat::F32}, {"s24-32le", 1, 48000, SampleFormat::F32},
                        {"s32le", 1, 48000, SampleFormat::F32}, {"float32le", 2, 44100, SampleFormat::F32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto mic = extraMicrophone("format_mic", "Format Microphone",
                               {std::string("format=") + c.format, "rate=" + std::to_string(c.rate),
                                "channels=" + std::to_string(c.channels)});
    const auto format = host->defaultInputFormat({"format_mic", "Format Microphone"});
    ASSERT_EQ(errorOf(format), "");
    EXPECT_EQ(std::get<InputFormat>(format).channels, c.channels);
    EXPECT_EQ(std::get<InputFormat>(format).sampleRate, c.rate);
    EXPECT_EQ(sampleFormatName(std::get<InputFormat>(format).format), sampleFormatName(c.expected));
  }

  EXPECT_NE(errorOf(host->defaultInputFormat({"no_such_source", ""})), "");
}

// ---- microphone streams ----

TEST(AudioHostPulse, RecordsWhatIsSpokenIntoTheMicrophone) {
  struct Case {
    const char* what;
    std::vector<std::string> sourceArgs;  // an extra source with these arguments, or the default microphone
    std::optional<SampleFormat> format;   // or the device's default format
  };
  const Case cases[] = {
      {"default_i16", {}, std::nullopt},
      {"default_as_f32", {}, SampleFormat::F32},
      {"default_as_u16", {}, SampleFormat::U16},
      {"wide_stereo_96k", {"format=s24le", "rate=96000", "channels=2"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ScopedModule> extra;
    if (!c.sourceArgs.empty()) extra = extraMicrophone("tone_mic", "Tone Microphone", c.sourceArgs);
    auto host = makeAudioHost();
    const auto defaultDevice = host->defaultInputDevice();
    ASSERT_TRUE(defaultDevice);
    const AudioDevice device = extra ? AudioDevice{"tone_mic", ""} : *defaultDevice;
    const auto defaultFormat = host->defaultInputFormat(device);
    ASSERT_EQ(errorOf(defaultFormat), "");
    InputFormat format = std::get<InputFormat>(defaultFormat);
    if (c.format) format.format = *c.format;

    Capture capture(format.format, format.channels);
    auto built = host->buildInputStream(device, format, capture.onData(), capture.onError());
    ASSERT_EQ(errorOf(built), "");
    auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
    ASSERT_EQ(stream->start(), std::nullopt);
    ASSERT_TRUE(capture.waitForFrames(1)) << "no audio at all";

    playTone(440, 1.0, 44100, 1, "mic_feed");
    // paplay ends once the sink has played everything; a little more capture holds the tone's tail.
    const std::size_t tail = capture.frames() + format.sampleRate / 5;
    ASSERT_TRUE(capture.waitForFrames(tail));
    stream.reset();

    const auto samples = capture.samples();
    dump(std::string("microphone-") + c.what, samples, format.sampleRate);
    const auto tone = findTone(samples, format.sampleRate);
    EXPECT_NEAR(tone.hz, 440, 5);
    // All of the tone, and nothing missing from its middle: the buffers came one after another.
    EXPECT_NEAR(tone.seconds, 1.0, 0.03);
    EXPECT_EQ(tone.quietGaps, 0u);
    EXPECT_EQ(capture.ragged(), 0u) << "a buffer ended inside a frame";
    // Small buffers keep the level meter moving; a second in one piece would freeze it.
    EXPECT_LE(capture.largestBuffer(), format.sampleRate / 20) << "frames in the largest buffer";
    EXPECT_EQ(capture.errors(), std::vector<std::string>{});
  }
}

TEST(AudioHostPulse, NoCallbackAfterTheStreamIsDestroyed) {
  auto host = makeAudioHost();
  const InputFormat format{1, 44100, SampleFormat::I16};
  std::atomic<bool> destroyed{false};
  std::atomic<int> lateCalls{0}, calls{0};
  auto built = host->buildInputStream(
      {"virtual_mic", ""}, format,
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

TEST(AudioHostPulse, StreamAndLoopbackOutliveTheirHost) {
  auto host = makeAudioHost();
  Capture capture(SampleFormat::I16, 1);
  auto built = host->buildInputStream({"virtual_mic", ""}, {1, 44100, SampleFormat::I16}, capture.onData(),
                                      capture.onError());
  ASSERT_EQ(errorOf(built), "");
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  auto loopback = host->loopback();
  host.reset();

  ASSERT_EQ(stream->start(), std::nullopt);
  EXPECT_TRUE(capture.waitForFrames(4410));
  ASSERT_EQ(errorOf(loopback->open()), "");
  ASSERT_EQ(loopback->start(), std::nullopt);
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

TEST(AudioHostPulse, ACallbackAskingTheHostGetsAnErrorNotADeadlock) {
  auto host = makeAudioHost();
  std::promise<std::string> answer;
  std::atomic<bool> asked{false};
  auto built = host->buildInputStream(
      {"virtual_mic", ""}, {1, 44100, SampleFormat::I16},
      [&](const AudioBuffer&) {
        if (asked.exchange(true)) return;
        answer.set_value(errorOf(host->inputDevices()));
      },
      [](const std::string&) {});
  ASSERT_EQ(errorOf(built), "");
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  ASSERT_EQ(stream->start(), std::nullopt);
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
  EXPECT_NE(future.get(), "");
  // The loop thread is still alive: the host answers the test's own thread.
  EXPECT_EQ(errorOf(host->inputDevices()), "");
}

TEST(AudioHostPulse, BuildingFailsWithATextForWhatCannotBeRecorded) {
  struct Case {
    const char* what;
    AudioDevice device;
    InputFormat format;
    const char* mentions;
  };
  const Case cases[] = {
      {"unknown device", {"no_such_source", "Gone"}, {1, 44100, SampleFormat::I16}, "No such entity"},
      {"64-bit float", {"virtual_mic", ""}, {1, 44100, SampleFormat::F64}, "F64"},
      {"no channels", {"virtual_mic", ""}, {0, 44100, SampleFormat::I16}, "0 channels"},
      {"no rate", {"virtual_mic", ""}, {1, 0, SampleFormat::I16}, "0 Hz"},
  };
  auto host = makeAudioHost();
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

TEST(AudioHostPulse, ReportsTheDeviceGoingAwayWhileRecording) {
  auto host = makeAudioHost();
  auto doomed = extraMicrophone("doomed_mic", "Doomed Microphone");
  Capture capture(SampleFormat::I16, 1);
  auto built = host->buildInputStream({"doomed_mic", ""}, {1, 44100, SampleFormat::I16}, capture.onData(),
                                      capture.onError());
  ASSERT_EQ(errorOf(built), "");
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  ASSERT_EQ(stream->start(), std::nullopt);
  ASSERT_TRUE(capture.waitForFrames(1));

  doomed->unload();
  ASSERT_TRUE(capture.waitForError()) << "no error reported";
  EXPECT_EQ(capture.errors().size(), 1u);
  EXPECT_NE(capture.errors().front().find("PulseAudio"), std::string::npos) << capture.errors().front();
  // The stream was not quietly moved to another microphone.
  const std::size_t frames = capture.frames();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(capture.frames(), frames);
  // The host itself is unaffected.
  EXPECT_EQ(errorOf(host->inputDevices()), "");
}

// ---- loopback ----

TEST(AudioHostPulse, LoopbackHearsWhatTheDefaultSinkPlays) {
  auto loopback = makeAudioHost()->loopback();
  const auto opened = loopback->open();
  ASSERT_EQ(errorOf(opened), "");
  const auto mix = std::get<MixFormat>(opened);
  EXPECT_EQ(mix.channels, 2);
  EXPECT_EQ(mix.sampleRate, 48000u);
  EXPECT_EQ(mix.bitsPerSample, 32);
  EXPECT_TRUE(mix.isFloat);
  ASSERT_EQ(loopback->start(), std::nullopt);

  std::vector<float> left;
  std::size_t badPackets = 0;
  auto drain = [&] {
    for (;;) {
      auto next = loopback->next();
      if (!errorOf(next).empty()) {
        ADD_FAILURE() << errorOf(next);
        return;
      }
      auto& packet = std::get<std::optional<LoopbackPacket>>(next);
      if (!packet) return;
      if (packet->silent || packet->bytes.size() != packet->frames * 8) ++badPackets;
      for (std::size_t f = 0; f < packet->frames; ++f) {
        float v;
        std::memcpy(&v, packet->bytes.data() + f * 8, 4);
        left.push_back(v);
      }
    }
  };
  // The recorder's way of reading: ask, sleep briefly when nothing is there.
  std::atomic<bool> playing{true};
  std::thread player([&] {
    playTone(1000, 1.0, 48000, 2, std::nullopt);
    playing = false;
  });
  while (playing) {
    drain();
    std::this_thread::sleep_for(5ms);
  }
  player.join();
  const std::size_t tail = left.size() + 48000 / 5;
  for (int i = 0; i < 2000 && left.size() < tail; ++i) {
    drain();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(left.size(), tail);
  loopback.reset();

  dump("loopback", left, 48000);
  const auto tone = findTone(left, 48000);
  EXPECT_NEAR(tone.hz, 1000, 5);
  EXPECT_NEAR(tone.seconds, 1.0, 0.03);
  EXPECT_EQ(tone.quietGaps, 0u);
  EXPECT_EQ(badPackets, 0u);
}

TEST(AudioHostPulse, LoopbackFollowsTheDefaultSink) {
  pactl({"set-default-sink", "mic_feed"});
  const auto opened = makeAudioHost()->loopback()->open();
  pactl({"set-default-sink", "speakers"});
  ASSERT_EQ(errorOf(opened), "");
  const auto mix = std::get<MixFormat>(opened);
  EXPECT_EQ(mix.channels, 1);
  EXPECT_EQ(mix.sampleRate, 44100u);
}

TEST(AudioHostPulse, LoopbackReportsItsSinkGoingAway) {
  auto sink =
      std::make_unique<ScopedModule>(std::vector<std::string>{"module-null-sink", "sink_name=headset"});
  pactl({"set-default-sink", "headset"});
  auto loopback = makeAudioHost()->loopback();
  const auto opened = loopback->open();
  pactl({"set-default-sink", "speakers"});
  ASSERT_EQ(errorOf(opened), "");
  ASSERT_EQ(loopback->start(), std::nullopt);
  sink->unload();
  std::string error;
  for (int i = 0; i < 1000 && error.empty(); ++i) {
    auto next = loopback->next();
    error = errorOf(next);
    if (error.empty() && !std::get<std::optional<LoopbackPacket>>(next)) std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(error.find("PulseAudio"), std::string::npos) << "the loopback went on without its sink";
}

// ---- without a server ----

// A socket that takes connections and never says a word, like a hung server.
class SilentServer {
 public:
  explicit SilentServer(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    unlink(path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0) {
      ADD_FAILURE() << "cannot listen on " << path;
    }
  }
  ~SilentServer() {
    close(fd_);
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  int fd_ = -1;
};

class ServerAddress {
 public:
  explicit ServerAddress(const std::string& value) {
    if (const char* old = std::getenv("PULSE_SERVER")) old_ = old;
    setenv("PULSE_SERVER", value.c_str(), 1);
  }
  ~ServerAddress() {
    if (old_)
      setenv("PULSE_SERVER", old_->c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
  }

 private:
  std::optional<std::string> old_;
};

struct Outcome {
  std::string devicesError, formatError, buildError, loopbackError;
  std::size_t devices = 0;
  bool defaultDevice = false;
};

// Runs on a thread of its own so that a hang fails the test instead of stopping the run.
std::optional<Outcome> withoutServer(bool everything) {
  auto task = std::make_shared<std::packaged_task<Outcome()>>([everything] {
    Outcome outcome;
    auto host = makeAudioHost();
    const auto devices = host->inputDevices();
    outcome.devicesError = errorOf(devices);
    if (auto* list = std::get_if<std::vector<AudioDevice>>(&devices)) outcome.devices = list->size();
    if (!everything) return outcome;
    outcome.defaultDevice = host->defaultInputDevice().has_value();
    outcome.formatError = errorOf(host->defaultInputFormat({"virtual_mic", ""}));
    outcome.buildError = errorOf(host->buildInputStream(
        {"virtual_mic", ""}, {1, 44100, SampleFormat::I16}, [](const AudioBuffer&) {},
        [](const std::string&) {}));
    outcome.loopbackError = errorOf(host->loopback()->open());
    return outcome;
  });
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(60s) != std::future_status::ready) return std::nullopt;
  return result.get();
}

TEST(AudioHostPulse, WithoutAServerEveryQuestionEndsWithAnError) {
  const auto scratch =
      std::filesystem::temp_directory_path() / ("vocadra-nopulse-" + std::to_string(getpid()));
  ServerAddress address("unix:" + (scratch / "native").string());
  const auto outcome = withoutServer(true);
  ASSERT_TRUE(outcome) << "hung";
  EXPECT_NE(outcome->devicesError, "");
  EXPECT_EQ(outcome->devices, 0u);
  EXPECT_FALSE(outcome->defaultDevice);
  EXPECT_NE(outcome->formatError, "");
  EXPECT_NE(outcome->buildError, "");
  EXPECT_NE(outcome->loopbackError, "");
}

TEST(AudioHostPulse, AServerThatNeverAnswersIsGivenUpOn) {
  const auto socketPath =
      std::filesystem::temp_directory_path() / ("vocadra-silent-" + std::to_string(getpid()));
  SilentServer server(socketPath.string());
  ServerAddress address("unix:" + socketPath.string());
  const auto outcome = withoutServer(false);
  ASSERT_TRUE(outcome) << "hung";
  EXPECT_NE(outcome->devicesError, "");
}

// ---- a server that goes away and comes back ----

std::string startPulse() {
  return (std::filesystem::path(__FILE__).parent_path() / "../../session/start-pulse").string();
}

// A second private server, so that the shared one is never stopped.
class PrivateServer {
 public:
  explicit PrivateServer(std::filesystem::path dir) : dir_(std::move(dir)) { start(); }
  ~PrivateServer() { stop(); }
  void start() {
    const auto started = runProgram({startPulse(), dir_.string()});
    ASSERT_EQ(started.status, 0) << started.output;
    const auto at = started.output.find("VOCADRA_PULSE_PID='");
    ASSERT_NE(at, std::string::npos) << started.output;
    pid_ = std::stoi(started.output.substr(at + 19));
  }
  // Stopped (SIGSTOP), the server keeps its socket and takes connections but answers nothing, like one
  // that hangs.
  void pause() { kill(pid_, SIGSTOP); }
  void resume() { kill(pid_, SIGCONT); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);  // a stopped process would not see the SIGTERM
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    pid_ = -1;
  }
  std::string address() const { return "unix:" + (dir_ / "native").string(); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

TEST(AudioHostPulse, HostReconnectsAfterTheServerRestarts) {
  const auto dir = std::filesystem::temp_directory_path() / ("vocadra-pulse2-" + std::to_string(getpid()));
  PrivateServer server(dir);
  ServerAddress address(server.address());
  auto host = makeAudioHost();
  ASSERT_EQ(errorOf(host->inputDevices()), "");
  Capture capture(SampleFormat::I16, 1);
  auto built = host->buildInputStream({"virtual_mic", ""}, {1, 44100, SampleFormat::I16}, capture.onData(),
                                      capture.onError());
  ASSERT_EQ(errorOf(built), "");
  auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  ASSERT_EQ(stream->start(), std::nullopt);
  ASSERT_TRUE(capture.waitForFrames(1));

  server.stop();
  EXPECT_TRUE(capture.waitForError()) << "the stream did not report the lost server";
  EXPECT_EQ(capture.errors().size(), 1u);
  EXPECT_NE(errorOf(host->inputDevices()), "");
  EXPECT_FALSE(host->defaultInputDevice());

  server.start();
  const auto devices = host->inputDevices();
  ASSERT_EQ(errorOf(devices), "");
  EXPECT_EQ(std::get<std::vector<AudioDevice>>(devices).size(), 1u);
  // The old stream stays failed and quiet; dropping it after the reconnect is safe.
  stream.reset();
  std::filesystem::remove_all(dir);
}

// ---- the dictation commands on a sound system that is missing or hangs ----

// The microphone commands as the pages call them, on the real host.
class RecorderCommands {
 public:
  RecorderCommands() { recorder_.addCommands(dispatcher_); }
  core::CommandResult call(const char* command) {
    return testing::callAndWait(dispatcher_, command, Json::object());
  }
  std::vector<std::string> log() const { return log_.lines(); }

 private:
  std::unique_ptr<AudioHost> host_ = makeAudioHost();
  testing::RecordingSink events_;
  testing::TestLog log_{"vocadra-recorder-commands"};
  audio::DictationRecorder recorder_{events_, log_.log(), *host_};
  core::TaskPool pool_;
  core::Dispatcher dispatcher_{pool_};
};

TEST(AudioHostPulse, DictationCommandsTellAMissingSoundSystemFromAMissingMicrophone) {
  {
    SCOPED_TRACE("no sound server at all");
    ServerAddress nowhere(
        "unix:" +
        (std::filesystem::temp_directory_path() / ("vocadra-no-pulse-" + std::to_string(getpid()))).string());
    RecorderCommands commands;
    for (const char* command : {"start_recording", "probe_microphone"}) {
      const auto result = commands.call(command);
      EXPECT_FALSE(result.ok) << command;
      EXPECT_EQ(result.value, "Звуковая система недоступна") << command;
    }
    const auto log = commands.log();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().starts_with("[audio] the sound system is not reachable: PulseAudio: "))
        << log.back();
  }
  {
    SCOPED_TRACE("a sound server with only the monitors of its outputs");
    WithoutVirtualMicrophone noMicrophone;
    RecorderCommands commands;
    for (const char* command : {"start_recording", "probe_microphone"})
      EXPECT_EQ(commands.call(command).value, "no_input_device") << command;
  }
}

TEST(AudioHostPulse, AHungServerCostsACommandAboutOneReplyLimitAndNotOnePerQuestion) {
  const auto dir = std::filesystem::temp_directory_path() / ("vocadra-pulse3-" + std::to_string(getpid()));
  PrivateServer server(dir);
  ServerAddress address(server.address());
  RecorderCommands commands;
  ASSERT_EQ(commands.call("list_input_devices").value, Json::array({"Virtual Microphone"}));

  server.pause();
  // What the pages ask when a dictation starts and when the settings check the microphone. Each question
  // used to wait out its own 5 s: half a minute of frozen windows for these four.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(commands.call("list_input_devices").value, Json::array());
  EXPECT_TRUE(commands.call("prewarm_audio").ok);
  EXPECT_EQ(commands.call("probe_microphone").value, "Звуковая система недоступна");
  EXPECT_EQ(commands.call("start_recording").value, "Звуковая система недоступна");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);

  server.resume();
  Json devices;
  for (int i = 0; i < 100 && devices != Json::array({"Virtual Microphone"}); ++i) {
    std::this_thread::sleep_for(100ms);
    devices = commands.call("list_input_devices").value;
  }
  EXPECT_EQ(devices, Json::array({"Virtual Microphone"})) << "the server answers again: so does the host";
  EXPECT_TRUE(commands.call("probe_microphone").ok);
  server.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vocadra::platform
