// The audio host scenarios of support/audio_host_scenarios.h on the private PulseAudio server
// tests/session/start-pulse sets up (PULSE_SERVER is set): the default sink "speakers" (48000 Hz stereo), a
// null sink "mic_feed" (44100 Hz mono) and the default source "virtual_mic" ("Virtual Microphone") that
// hears whatever is played into mic_feed. Tones go in with paplay and are recognised by their frequency in
// what the host captured. The scenarios that change the server during the run (devices added, unplugged or
// made the default, the server stopped or hung) are written here: only this host sees such changes.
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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/dictation_recorder.h"
#include "platform/audio_host.h"
#include "support/audio_capture.h"
#include "support/audio_host_scenarios.h"
#include "support/recording.h"
#include "support/tone_finder.h"

extern char** environ;

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;
using testing::Capture;
using testing::errorOf;
using testing::findTone;
using testing::kAudioPatience;

// Only bounds for a broken run; nothing is expected to come close.
constexpr auto kPatience = kAudioPatience;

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

// Plays a tone to its end: into one sink, or the default sink when none is named.
void playTone(double hz, double seconds, unsigned rate, unsigned channels,
              const std::optional<std::string>& sink) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("vocadra-tone-" + std::to_string(getpid()) + "-" + std::to_string(static_cast<int>(hz)) +
                     "-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav");
  ASSERT_TRUE(testing::writeWav(file, testing::toneSamples(hz, seconds, rate, channels), rate, channels));
  std::vector<std::string> argv{"paplay"};
  if (sink) argv.push_back("--device=" + *sink);
  argv.push_back(file.string());
  const auto result = runProgram(argv);
  std::filesystem::remove(file);
  ASSERT_EQ(result.status, 0) << "paplay: " << result.output;
}

// ---- the session's server, as the scenarios see it ----

class PulseSystem final : public audio_scenarios::SoundSystem {
 public:
  // speakers.monitor and mic_feed.monitor are sources too, but they play back what the computer plays.
  std::vector<std::string> deviceNames() override { return {"Virtual Microphone"}; }
  AudioDevice microphone(AudioHost&) override { return {"virtual_mic", "Virtual Microphone"}; }
  InputFormat microphoneFormat() override { return {1, 44100, SampleFormat::I16}; }
  MixFormat playbackMix() override { return {2, 48000, 32, true}; }
  AudioDevice unknownDevice() override { return {"no_such_source", "Gone"}; }
  std::string unknownDeviceError() override { return "No such entity"; }
  // A sink is no source.
  AudioDevice playbackDevice() override { return {"speakers", "Speakers"}; }
  std::string playbackDeviceError() override { return "No such entity"; }
  void speak(double hz, double seconds) override { playTone(hz, seconds, 44100, 1, "mic_feed"); }
  void play(double hz, double seconds) override { playTone(hz, seconds, 48000, 2, std::nullopt); }
  bool quietPacketsAreFlagged() override { return false; }
  void keep(const std::string& name, const std::vector<float>& mono, unsigned rate) override {
    const char* folder = std::getenv("VOCADRA_AUDIO_DUMP");
    if (!folder) return;
    std::filesystem::create_directories(folder);
    std::vector<std::int16_t> samples;
    for (float v : mono) samples.push_back(static_cast<std::int16_t>(std::clamp(v, -1.f, 1.f) * 32767));
    testing::writeWav(std::filesystem::path(folder) / (name + ".wav"), samples, rate, 1);
  }
  // The host's one PulseAudio loop runs the callbacks; a question from there cannot be waited for on it.
  bool callbacksMayAskTheHost() override { return false; }
};

// ---- a server that goes away, hangs or comes back ----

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

// ---- the scenarios only this host can run ----

void listsAMicrophoneAddedWhileRunning(audio_scenarios::SoundSystem&) {
  auto host = makeAudioHost();
  auto extra = extraMicrophone("second_mic", "Second Microphone");
  const auto listed = host->inputDevices();
  ASSERT_EQ(errorOf(listed), "");
  std::vector<std::pair<std::string, std::string>> devices;
  for (const auto& d : std::get<std::vector<AudioDevice>>(listed)) devices.emplace_back(d.id, d.name);
  EXPECT_EQ(devices, (std::vector<std::pair<std::string, std::string>>{{"virtual_mic", "Virtual Microphone"},
                                                                       {"second_mic", "Second Microphone"}}));
}

void defaultDeviceIsTheDefaultSourceButNeverAMonitor(audio_scenarios::SoundSystem&) {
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

// Devices whose own samples are wider than 16 bits are recorded in float, never refused.
void devicesWiderThan16BitsAreRecordedInFloat(audio_scenarios::SoundSystem&) {
  auto host = makeAudioHost();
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
    EXPECT_STREQ(sampleFormatName(std::get<InputFormat>(format).format), sampleFormatName(c.expected));
  }
}

void recordsAWideStereoMicrophone(audio_scenarios::SoundSystem& system) {
  auto extra = extraMicrophone("tone_mic", "Tone Microphone", {"format=s24le", "rate=96000", "channels=2"});
  auto host = makeAudioHost();
  const AudioDevice device{"tone_mic", ""};
  const auto format = host->defaultInputFormat(device);
  ASSERT_EQ(errorOf(format), "");
  audio_scenarios::recordTone(system, *host, device, std::get<InputFormat>(format), "wide_stereo_96k");
}

void reportsTheDeviceGoingAwayWhileRecording(audio_scenarios::SoundSystem&) {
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

void loopbackFollowsTheDefaultPlaybackDevice(audio_scenarios::SoundSystem&) {
  pactl({"set-default-sink", "mic_feed"});
  const auto opened = makeAudioHost()->loopback()->open();
  pactl({"set-default-sink", "speakers"});
  ASSERT_EQ(errorOf(opened), "");
  const auto mix = std::get<MixFormat>(opened);
  EXPECT_EQ(mix.channels, 1);
  EXPECT_EQ(mix.sampleRate, 44100u);
}

void loopbackReportsItsPlaybackDeviceGoingAway(audio_scenarios::SoundSystem&) {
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

void withoutAServerEveryQuestionEndsWithAnError(audio_scenarios::SoundSystem&) {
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

void aServerThatNeverAnswersIsGivenUpOn(audio_scenarios::SoundSystem&) {
  const auto socketPath =
      std::filesystem::temp_directory_path() / ("vocadra-silent-" + std::to_string(getpid()));
  SilentServer server(socketPath.string());
  ServerAddress address("unix:" + socketPath.string());
  const auto outcome = withoutServer(false);
  ASSERT_TRUE(outcome) << "hung";
  EXPECT_NE(outcome->devicesError, "");
}

void hostReconnectsAfterTheServerRestarts(audio_scenarios::SoundSystem&) {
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

void dictationCommandsTellAMissingSoundSystemFromAMissingMicrophone(audio_scenarios::SoundSystem&) {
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

void aHungServerCostsACommandAboutOneReplyLimitAndNotOnePerQuestion(audio_scenarios::SoundSystem&) {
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

const audio_scenarios::OwnBodies& ownBodies() {
  static const audio_scenarios::OwnBodies bodies{
      {"ListsAMicrophoneAddedWhileRunning", listsAMicrophoneAddedWhileRunning},
      {"DefaultDeviceIsTheDefaultSourceButNeverAMonitor", defaultDeviceIsTheDefaultSourceButNeverAMonitor},
      {"DevicesWiderThan16BitsAreRecordedInFloat", devicesWiderThan16BitsAreRecordedInFloat},
      {"RecordsAWideStereoMicrophone", recordsAWideStereoMicrophone},
      {"ReportsTheDeviceGoingAwayWhileRecording", reportsTheDeviceGoingAwayWhileRecording},
      {"LoopbackFollowsTheDefaultPlaybackDevice", loopbackFollowsTheDefaultPlaybackDevice},
      {"LoopbackReportsItsPlaybackDeviceGoingAway", loopbackReportsItsPlaybackDeviceGoingAway},
      {"WithoutAServerEveryQuestionEndsWithAnError", withoutAServerEveryQuestionEndsWithAnError},
      {"AServerThatNeverAnswersIsGivenUpOn", aServerThatNeverAnswersIsGivenUpOn},
      {"HostReconnectsAfterTheServerRestarts", hostReconnectsAfterTheServerRestarts},
      {"DictationCommandsTellAMissingSoundSystemFromAMissingMicrophone",
       dictationCommandsTellAMissingSoundSystemFromAMissingMicrophone},
      {"AHungServerCostsACommandAboutOneReplyLimitAndNotOnePerQuestion",
       aHungServerCostsACommandAboutOneReplyLimitAndNotOnePerQuestion},
  };
  return bodies;
}

class AudioHostPulse : public ::testing::TestWithParam<audio_scenarios::Runnable> {};

TEST_P(AudioHostPulse, Scenario) {
  PulseSystem system;
  GetParam().body(system);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AudioHostPulse,
                         ::testing::ValuesIn(audio_scenarios::scenariosOn(audio_scenarios::System::Pulse,
                                                                          ownBodies())),
                         audio_scenarios::nameOf);

TEST(AudioHostPulseScenarios, EveryScenarioWrittenHereIsOneTheTableRunsHere) {
  EXPECT_EQ(audio_scenarios::strays(audio_scenarios::System::Pulse, ownBodies()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vocadra::platform
