#include "audio/dictation_recorder.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <system_error>
#include <thread>

#include "audio/samples.h"
#include "audio/wav.h"

namespace vocadra::audio {
namespace {

using namespace std::chrono_literals;

std::string twoDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// How long the microphone took to deliver, and the wall-clock time it did (milliseconds since the epoch), so
// the moment can be set against a key press seen by another program.
std::string firstBufferLine(std::size_t samples, std::chrono::steady_clock::time_point startedAt) {
  const double afterStart =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startedAt).count();
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  char text[160];
  std::snprintf(text, sizeof text,
                "[audio] first buffer: %zu samples, %.1f ms after start_recording (at %.3f)", samples,
                afterStart, wall);
  return text;
}

}  // namespace

struct DictationRecorder::Recording {
  // Set under stopMutex and announced on stopped, so the capture thread ends the moment it is asked
  // instead of at its next look: every millisecond here is added to each dictation's wait.
  std::mutex stopMutex;
  std::condition_variable stopped;
  bool stop = false;

  void requestStop() {
    {
      std::lock_guard lock(stopMutex);
      stop = true;
    }
    stopped.notify_all();
  }

  // The capture ended with "recording:error": the microphone no longer delivers. The slot keeps the
  // recording (and what it captured) for stop_recording, but a new start opens the microphone again.
  std::atomic<bool> failed{false};

  std::mutex samplesMutex;
  std::vector<std::int16_t> samples;
  std::thread thread;
  std::uint32_t sampleRate = 0;
  std::chrono::steady_clock::time_point startedAt;
};

DictationRecorder::DictationRecorder(core::EventSink& events, core::DiagnosticLog& log,
                                     platform::AudioHost& host)
    : events_(events), log_(log), host_(host) {}

DictationRecorder::~DictationRecorder() {
  std::unique_ptr<Recording> recording;
  {
    std::lock_guard lock(slotMutex_);
    recording = std::move(slot_);
  }
  if (!recording) return;
  recording->requestStop();
  if (recording->thread.joinable()) recording->thread.join();
}

void DictationRecorder::addCommands(core::Dispatcher& d) {
  d.addSync("set_input_device", [this](const core::Args& a) {
    auto name = a.textOrNull("name");
    if (name && name->empty()) name.reset();
    std::lock_guard lock(selectedMutex_);
    selected_ = std::move(name);
    return core::CommandResult::success();
  });
  d.addSync("list_input_devices",
            [this](const core::Args&) { return core::CommandResult::success(listDevices()); });
  d.addSync("probe_microphone", [this](const core::Args&) { return probe(); });
  d.addSync("prewarm_audio", [this](const core::Args&) {
    // Only wakes the audio system up so the first dictation opens its stream faster; nothing can fail.
    if (const auto device = host_.defaultInputDevice()) host_.defaultInputFormat(*device);
    return core::CommandResult::success();
  });
  d.addSync("start_recording", [this](const core::Args&) { return start(); });
  d.addSync("stop_recording", [this](const core::Args&) { return stop(); });
}

std::optional<std::vector<std::uint8_t>> DictationRecorder::lastWav() const {
  std::lock_guard lock(lastWavMutex_);
  return lastWav_;
}

Json DictationRecorder::listDevices() {
  Json names = Json::array();
  auto devices = host_.inputDevices();
  if (auto* list = std::get_if<std::vector<platform::AudioDevice>>(&devices))
    for (const auto& device : *list)
      if (!device.name.empty()) names.push_back(device.name);
  return names;
}

// A chosen name that is gone (or a list that cannot be read) quietly falls back to the default, so a
// dictation still works after the user unplugged the headset they picked.
platform::AudioResult<platform::AudioDevice> DictationRecorder::selectDevice() {
  std::optional<std::string> name;
  {
    std::lock_guard lock(selectedMutex_);
    name = selected_;
  }
  if (name) {
    auto devices = host_.inputDevices();
    if (auto* list = std::get_if<std::vector<platform::AudioDevice>>(&devices))
      for (const auto& device : *list)
        if (device.name == *name) return device;
  }
  auto found = host_.findDefaultInputDevice();
  if (auto* error = std::get_if<std::string>(&found)) {
    log_.write("[audio] the sound system is not reachable: " + *error);
    return std::string(platform::kSoundSystemUnreachable);
  }
  if (auto& device = std::get<std::optional<platform::AudioDevice>>(found)) return *device;
  return std::string("no_input_device");
}

core::CommandResult DictationRecorder::start() {
  const auto startedAt = std::chrono::steady_clock::now();
  std::lock_guard slot(slotMutex_);
  if (slot_ && !slot_->failed.load()) {
    // The running recording goes on. Said in the log, as is a stop that finds nothing: when a dictation comes
    // back short or missing, these two lines tell whose start or stop it was.
    log_.write("[audio] start_recording: the recording in progress goes on");
    return core::CommandResult::success();
  }
  if (slot_) {
    // Its microphone failed and the page was told: this press starts over.
    std::unique_ptr<Recording> failed = std::move(slot_);
    failed->requestStop();
    if (failed->thread.joinable()) failed->thread.join();
  }
  {
    std::lock_guard lock(lastWavMutex_);
    lastWav_.reset();
  }
  auto device = selectDevice();
  if (auto* error = std::get_if<std::string>(&device)) return core::CommandResult::failure(*error);
  auto format = host_.defaultInputFormat(std::get<platform::AudioDevice>(device));
  if (auto* error = std::get_if<std::string>(&format)) return core::CommandResult::failure(*error);

  auto recording = std::make_unique<Recording>();
  recording->sampleRate = std::get<platform::InputFormat>(format).sampleRate;
  recording->startedAt = startedAt;
  try {
    recording->thread =
        std::thread(&DictationRecorder::capture, this, std::ref(*recording),
                    std::get<platform::AudioDevice>(device), std::get<platform::InputFormat>(format));
  } catch (const std::system_error& e) {
    return core::CommandResult::failure(e.what());
  }
  slot_ = std::move(recording);
  return core::CommandResult::success();
}

void DictationRecorder::reportFailure(Recording& recording, const std::string& message) {
  if (recording.failed.exchange(true)) return;  // one report per recording
  log_.write("[audio] " + message);
  events_.emit("recording:error", Json{{"code", "mic_stream_failed"}, {"message", message}});
}

// Failures end the thread but leave the recording in the slot: only stop_recording leaves a recording.
void DictationRecorder::capture(Recording& recording, platform::AudioDevice device,
                                platform::InputFormat format) {
  if (!isCapturableFormat(format.format))
    return reportFailure(
        recording, std::string("unsupported sample format: ") + platform::sampleFormatName(format.format));

  auto onData = [this, &recording, format, mono = std::vector<std::int16_t>(),
                 first = true](const platform::AudioBuffer& buffer) mutable {
    mono.clear();
    foldToPcm16Mono(buffer, format.format, format.channels, mono);
    if (mono.empty()) return;
    if (first) log_.write(firstBufferLine(mono.size(), recording.startedAt));
    first = false;
    events_.emit("audio:level", levelOf(mono));
    std::lock_guard lock(recording.samplesMutex);
    recording.samples.insert(recording.samples.end(), mono.begin(), mono.end());
  };
  // A running stream reports an error when it stops delivering (the microphone was unplugged, the sound
  // server went away): the page shows its microphone message rather than send what came before.
  auto onError = [this, &recording](const std::string& error) {
    reportFailure(recording, "stream error: " + error);
  };

  auto built = host_.buildInputStream(device, format, std::move(onData), std::move(onError));
  if (auto* error = std::get_if<std::string>(&built))
    return reportFailure(recording, "build_input_stream failed: " + *error);
  auto stream = std::move(std::get<std::unique_ptr<platform::InputStream>>(built));
  if (auto error = stream->start()) return reportFailure(recording, "play failed: " + *error);
  std::unique_lock lock(recording.stopMutex);
  recording.stopped.wait(lock, [&recording] { return recording.stop; });
}

core::CommandResult DictationRecorder::stop() {
  std::unique_ptr<Recording> recording;
  {
    std::lock_guard lock(slotMutex_);
    recording = std::move(slot_);
  }
  if (!recording) {
    log_.write("[audio] stop_recording: nothing is being recorded");
    return core::CommandResult::failure("not_recording");
  }
  recording->requestStop();
  if (recording->thread.joinable()) recording->thread.join();

  std::vector<std::int16_t> samples;
  {
    std::lock_guard lock(recording->samplesMutex);
    samples = std::move(recording->samples);
  }
  const std::uint32_t rate = recording->sampleRate;
  const double seconds = static_cast<double>(samples.size()) / (rate == 0 ? 1 : rate);
  log_.write("[audio] stop: " + std::to_string(samples.size()) + " samples, " + twoDecimals(seconds) +
             "s @ " + std::to_string(rate) + " Hz");
  if (samples.empty()) return core::CommandResult::failure("no_audio_captured");

  auto wav = encodeWav(samples, 1, rate);
  if (auto* error = std::get_if<std::string>(&wav)) return core::CommandResult::failure(*error);
  {
    std::lock_guard lock(lastWavMutex_);
    lastWav_ = std::move(std::get<std::vector<std::uint8_t>>(wav));
  }
  return core::CommandResult::success(Json{{"durationSec", seconds}, {"sampleRate", rate}});
}

core::CommandResult DictationRecorder::probe() {
  auto device = selectDevice();
  if (auto* error = std::get_if<std::string>(&device)) return core::CommandResult::failure(*error);
  auto format = host_.defaultInputFormat(std::get<platform::AudioDevice>(device));
  if (auto* error = std::get_if<std::string>(&format)) return core::CommandResult::failure(*error);
  const auto sampleFormat = std::get<platform::InputFormat>(format).format;
  if (!isCapturableFormat(sampleFormat))
    return core::CommandResult::failure(std::string("unsupported sample format: ") +
                                        platform::sampleFormatName(sampleFormat));

  auto built = host_.buildInputStream(
      std::get<platform::AudioDevice>(device), std::get<platform::InputFormat>(format),
      [](const platform::AudioBuffer&) {}, [](const std::string&) {});
  if (auto* error = std::get_if<std::string>(&built)) {
    log_.write("[audio] mic probe failed: " + *error);
    return core::CommandResult::failure(*error);
  }
  // Opened and closed at once: the probe only asks whether capture can start, it waits for no audio.
  if (auto error = std::get<std::unique_ptr<platform::InputStream>>(built)->start())
    return core::CommandResult::failure(*error);
  return core::CommandResult::success();
}

}  // namespace vocadra::audio
