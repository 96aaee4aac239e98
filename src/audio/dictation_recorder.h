#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/dispatcher.h"
#include "core/event_sink.h"
#include "platform/audio_host.h"

namespace vocadra::audio {

// Records the voice for one dictation: the chosen (or default) microphone folded to mono 16-bit at the
// device's own rate, with a level event per buffer, kept as a WAV in memory until the next recording.
// Also the microphone utilities of the settings.
//
// Threads: commands on the UI thread; one capture thread per recording, which only opens the stream and
// waits; the audio system's thread runs the data callback (fold, a log line for the first buffer, level
// event, append).
// Locks: the slot (held through the whole of start_recording, and by stop_recording only while taking
// the recording out, so the join happens unlocked); inside it, briefly, LastDictationWav and then the
// selected device; each recording's sample buffer (callback appends, stop reads after the join).
class DictationRecorder {
 public:
  DictationRecorder(core::EventSink& events, core::DiagnosticLog& log, platform::AudioHost& host);
  ~DictationRecorder();
  DictationRecorder(const DictationRecorder&) = delete;
  DictationRecorder& operator=(const DictationRecorder&) = delete;

  // set_input_device, list_input_devices, probe_microphone, prewarm_audio, start_recording, stop_recording.
  void addCommands(core::Dispatcher& dispatcher);

  // LastDictationWav for the upload, which reads it and leaves it in place for a retry.
  std::optional<std::vector<std::uint8_t>> lastWav() const;

 private:
  struct Recording;

  core::CommandResult start();
  core::CommandResult stop();
  core::CommandResult probe();
  Json listDevices();
  platform::AudioResult<platform::AudioDevice> selectDevice();
  void capture(Recording& recording, platform::AudioDevice device, platform::InputFormat format);
  void reportFailure(Recording& recording, const std::string& message);

  core::EventSink& events_;
  core::DiagnosticLog& log_;
  platform::AudioHost& host_;

  std::mutex selectedMutex_;
  std::optional<std::string> selected_;

  std::mutex slotMutex_;
  std::unique_ptr<Recording> slot_;

  mutable std::mutex lastWavMutex_;
  std::optional<std::vector<std::uint8_t>> lastWav_;
};

}  // namespace vocadra::audio
