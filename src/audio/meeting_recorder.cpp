#include "audio/meeting_recorder.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/meeting_recording.h"

namespace vocadra::audio {
namespace {

std::int64_t unixMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Json MeetingStopResult::toJson() const {
  Json out = Json::object();
  out["durationSec"] = durationSec;
  out["fileSize"] = fileSize;
  out["channelLayout"] = channelLayout;
  out["sampleRate"] = sampleRate;
  if (journalId) out["journalId"] = *journalId;
  return out;
}

MeetingRecorder::MeetingRecorder(core::DiagnosticLog& log, platform::AudioHost& host, JournalOptions journal)
    : log_(log), host_(host), journal_(std::move(journal)) {
  if (!journal_.nowMs) journal_.nowMs = unixMsNow;
  if (!journal_.openFile) journal_.openFile = createJournalFile;
  if (!journal_.inspect) journal_.inspect = inspectJournal;
  if (!journal_.rebuild) journal_.rebuild = journalWav;
}

MeetingRecorder::~MeetingRecorder() {
  std::unique_ptr<Recording> recording;
  {
    std::lock_guard lock(slotMutex_);
    recording = std::move(slot_);
  }
  if (!recording) return;
  recording->stop = true;
  if (recording->micThread.joinable()) recording->micThread.join();
  if (recording->loopbackThread.joinable()) recording->loopbackThread.join();
  // Going away in the middle of a recording (the program quits): its journal is all that will be left of
  // it, so it gets everything captured and stays for the next session, as it would after a crash (even one
  // turned off by a failure holds the recording's beginning).
  stopJournalThread(*recording);
  {
    std::lock_guard lock(recording->micMutex);
    recording->mic.finish();
  }
  if (recording->call) {
    std::lock_guard lock(recording->systemMutex);
    recording->system.finish();
  }
  writeJournal(*recording, true);
  recording->journal.reset();
}

void MeetingRecorder::addCommands(core::Dispatcher& d) {
  d.addSync("meeting_start", [this](const core::Args& a) { return start(a); });
  d.addSync("meeting_pause", [this](const core::Args&) {
    pause(true);
    return core::CommandResult::success();
  });
  d.addSync("meeting_resume", [this](const core::Args&) {
    pause(false);
    return core::CommandResult::success();
  });
  d.addSync("meeting_stop", [this](const core::Args&) { return stop(); });
  d.addSync("journal_set_meeting", [this](const core::Args& a) { return setJournalMeeting(a); });
  // Off the caller's thread: they read whole journals.
  d.addAsync("journal_pending",
             [this](const core::Args&) -> core::AsyncJob { return [this] { return pendingJournal(); }; });
  d.addAsync("journal_recover", [this](const core::Args& a) -> core::AsyncJob {
    return [this, id = a.text("id")] { return recoverJournal(id); };
  });
  d.addSync("journal_discard", [this](const core::Args& a) { return discardJournal(a); });
}

std::optional<WavBytes> MeetingRecorder::takeLastWav() {
  std::lock_guard lock(lastWavMutex_);
  return std::exchange(lastWav_, std::nullopt);
}

void MeetingRecorder::putBackLastWav(WavBytes wav) {
  std::lock_guard lock(lastWavMutex_);
  lastWav_ = std::move(wav);
}

std::optional<WavBytes> MeetingRecorder::copyLastWav() const {
  std::lock_guard lock(lastWavMutex_);
  return lastWav_;
}

void MeetingRecorder::pause(bool paused) {
  paused_.store(paused);
  log_.write(paused ? "[meeting] paused" : "[meeting] resumed");
}

core::CommandResult MeetingRecorder::start(const core::Args& args) {
  const std::string source = args.text("source");
  std::lock_guard slot(slotMutex_);
  if (slot_) return core::CommandResult::success();  // the running recording keeps its source
  {
    std::lock_guard lock(lastWavMutex_);
    lastWav_.reset();
  }
  paused_.store(false);
  ++starts_;
  const bool call = source == "CALL";
  log_.write("[meeting] start source=" + source);

  // Dictation's chosen input device is deliberately not used: meetings always take the system default.
  auto found = host_.findDefaultInputDevice();
  if (const auto* error = std::get_if<std::string>(&found)) {
    log_.write("[meeting] the sound system is not reachable: " + *error);
    return core::CommandResult::failure(platform::kSoundSystemUnreachable);
  }
  const auto& device = std::get<std::optional<platform::AudioDevice>>(found);
  if (!device) return core::CommandResult::failure("no_input_device");
  auto format = host_.defaultInputFormat(*device);
  if (auto* error = std::get_if<std::string>(&format)) return core::CommandResult::failure(*error);

  auto recording = std::make_unique<Recording>();
  recording->call = call;
  recording->micRate = std::get<platform::InputFormat>(format).sampleRate;
  recording->mic.setRate(recording->micRate);
  try {
    recording->micThread = std::thread(&MeetingRecorder::runMicrophone, this, std::ref(*recording), *device,
                                       std::get<platform::InputFormat>(format));
  } catch (const std::system_error& e) {
    return core::CommandResult::failure(e.what());  // without its microphone a recording cannot work
  }
  if (call) {
    try {
      recording->loopbackThread = std::thread(&MeetingRecorder::runLoopback, this, std::ref(*recording));
    } catch (const std::system_error& e) {
      log_.write(std::string("[meeting] loopback failed (call right channel will be silent): ") + e.what());
    }
  }
  openJournal(*recording, source);
  recording->started = std::chrono::steady_clock::now();
  slot_ = std::move(recording);
  return core::CommandResult::success();
}

core::CommandResult MeetingRecorder::stop() {
  std::unique_ptr<Recording> recording;
  {
    std::lock_guard lock(slotMutex_);
    recording = std::move(slot_);
  }
  if (!recording) return core::CommandResult::failure("not_recording");
  recording->stop = true;
  if (recording->micThread.joinable()) recording->micThread.join();
  if (recording->loopbackThread.joinable()) recording->loopbackThread.join();
  stopJournalThread(*recording);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - recording->started).count();

  const bool call = recording->call;
  std::uint64_t micSamples = 0, loopSamples = 0;
  std::uint32_t micRate = 0, loopRate = 0;
  {
    std::lock_guard lock(recording->micMutex);
    recording->mic.finish();
    micSamples = recording->mic.capturedSamples();
    micRate = recording->micRate == 0 ? 1 : recording->micRate;
  }
  std::string line = "[meeting] stop: " + formatFixed(wall, 1) + "s wall, mic " + std::to_string(micSamples) +
                     " samples @ " + std::to_string(micRate) + " Hz";
  if (call) {
    std::lock_guard lock(recording->systemMutex);
    recording->system.finish();
    loopSamples = recording->system.capturedSamples();
    loopRate = recording->system.rate() == 0 ? 1 : recording->system.rate();
    line += ", loopback " + std::to_string(loopSamples) + " samples @ " + std::to_string(loopRate) + " Hz";
  }
  log_.write(line);
  // The journal gets the last samples before encoding releases the tracks. Without audio it would hold
  // nothing worth recovering.
  writeJournal(*recording, true);
  const bool captured = micSamples != 0 || loopSamples != 0;
  const std::optional<std::string> journalId = closeJournal(*recording, captured);
  if (!captured) return core::CommandResult::failure("no_audio_captured");

  auto encoded = encodeMeetingWav(recording->mic, call ? &recording->system : nullptr);
  if (auto* error = std::get_if<std::string>(&encoded)) return core::CommandResult::failure(*error);
  WavBytes& wav = std::get<WavBytes>(encoded);

  MeetingStopResult result;
  result.durationSec = static_cast<double>(micSamples) / micRate;
  if (call) result.durationSec = std::max(result.durationSec, static_cast<double>(loopSamples) / loopRate);
  result.fileSize = wav.size();
  result.channelLayout = call ? "stereo" : "mono";
  result.journalId = journalId;
  log_.write("[meeting] encoded WAV " + std::to_string(result.fileSize) + " bytes @ " +
             std::to_string(result.sampleRate) + " Hz");
  {
    std::lock_guard lock(lastWavMutex_);
    lastWav_ = std::move(wav);
  }
  return core::CommandResult::success(result.toJson());
}

std::optional<std::string> MeetingRecorder::journalInProgress() const {
  std::lock_guard lock(slotMutex_);
  if (!slot_ || slot_->journalId.empty()) return std::nullopt;
  return slot_->journalId;
}

}  // namespace vocadra::audio
