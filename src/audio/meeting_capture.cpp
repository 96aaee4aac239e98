#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "audio/meeting_recorder.h"
#include "audio/meeting_recording.h"
#include "audio/samples.h"

namespace vocadra::audio {

using namespace std::chrono_literals;

// Silence for time that passed while one side could not be captured, so the two sides of a call stay in
// step and the recording's length stays true. Time spent paused is not recorded on either side.
void MeetingRecorder::appendSilence(MeetingTrack& track, std::mutex& mutex,
                                    std::chrono::steady_clock::duration gap) {
  if (paused_.load()) return;
  std::lock_guard lock(mutex);
  const std::uint32_t rate = track.rate();
  if (rate == 0) return;
  auto samples = static_cast<std::uint64_t>(std::chrono::duration<double>(gap).count() * rate);
  const std::vector<float> piece(rate / 10, 0.0f);
  for (; samples >= piece.size(); samples -= piece.size()) track.append(piece);
  track.append(std::span<const float>(piece.data(), static_cast<std::size_t>(samples)));
}

namespace {

// How often a side of a recording that lost its device tries to open one again.
constexpr auto kReopenEvery = 500ms;

// Sleeps up to `span` in short steps; true when the recording was stopped meanwhile.
bool stoppedWithin(const std::atomic<bool>& stop, std::chrono::milliseconds span) {
  for (auto left = span; left > 0ms; left -= 20ms) {
    if (stop.load()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return stop.load();
}

std::string millis(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

}  // namespace

// The device the microphone side reopens on: the same one when it is there again, else the default.
std::optional<platform::AudioDevice> MeetingRecorder::reopenTarget(const platform::AudioDevice& lost) {
  auto devices = host_.inputDevices();
  if (const auto* list = std::get_if<std::vector<platform::AudioDevice>>(&devices))
    for (const auto& device : *list)
      if (device.id == lost.id) return device;
  return host_.defaultInputDevice();
}

// Records the microphone until the recording stops. A stream that fails (the device was unplugged, the
// sound server restarted) is opened again, on the same device when it comes back, else on the default one,
// in the format the recording began with; the time without it becomes silence.
void MeetingRecorder::runMicrophone(Recording& recording, platform::AudioDevice device,
                                    platform::InputFormat format) {
  try {
    if (!isCapturableFormat(format.format)) {
      log_.write(std::string("[meeting] mic build failed: unsupported sample format: ") +
                 platform::sampleFormatName(format.format));
      return;
    }
    const platform::AudioDataCallback onData =
        [this, &recording, format, mono = std::vector<float>()](const platform::AudioBuffer& buffer) mutable {
          if (paused_.load(std::memory_order_relaxed)) return;
          mono.clear();
          foldToFloatMono(buffer, format.format, format.channels, mono);
          std::lock_guard lock(recording.micMutex);
          recording.mic.append(mono);
        };
    std::optional<std::chrono::steady_clock::time_point> lostAt;
    std::string why;
    bool said = false;  // the loss has its log line
    for (;;) {
      // Set from the audio system's thread once the stream has stopped delivering; the text is written first.
      struct Loss {
        std::atomic<bool> happened{false};
        std::string error;
      };
      auto loss = std::make_shared<Loss>();
      auto onError = [loss](const std::string& error) {
        if (loss->happened.load()) return;
        loss->error = error;
        loss->happened.store(true);
      };
      std::string failure;
      std::unique_ptr<platform::InputStream> stream;
      auto built = host_.buildInputStream(device, format, onData, onError);
      if (auto* error = std::get_if<std::string>(&built)) {
        failure = "mic build failed: " + *error;
      } else {
        stream = std::move(std::get<std::unique_ptr<platform::InputStream>>(built));
        if (auto error = stream->start()) {
          failure = "mic play failed: " + *error;
          stream.reset();
        }
      }
      if (!stream) {
        if (!lostAt) return log_.write("[meeting] " + failure);  // never had the microphone
        if (!said) log_.write("[meeting] microphone lost (" + why + "); reopening: " + failure);
        said = true;
        if (stoppedWithin(recording.stop, kReopenEvery)) return;
        if (auto next = reopenTarget(device)) device = *next;
        continue;
      }
      if (lostAt) {
        const auto gap = std::chrono::steady_clock::now() - *lostAt;
        appendSilence(recording.mic, recording.micMutex, gap);
        log_.write("[meeting] microphone " + (said ? std::string("back") : "lost (" + why + "), reopened") +
                   " after " + millis(gap) + ": " + device.name);
        lostAt.reset();
        said = false;
      }
      while (!recording.stop.load() && !loss->happened.load()) std::this_thread::sleep_for(20ms);
      if (recording.stop.load()) return;
      stream.reset();
      lostAt = std::chrono::steady_clock::now();
      why = loss->error;
      if (auto next = reopenTarget(device)) device = *next;
    }
  } catch (const std::exception& e) {
    log_.write(std::string("[meeting] mic build failed: ") + e.what());
  }
}

// Records what the computer plays until the recording stops. When the capture fails (the sound server
// restarted, the device went away) or the default playback device changes, the loopback of the default
// device is opened again; the time without it becomes silence.
void MeetingRecorder::runLoopback(Recording& recording) {
  const auto fail = [this](const std::string& error) {
    log_.write("[meeting] loopback failed (call right channel will be silent): " + error);
  };
  try {
    std::optional<std::chrono::steady_clock::time_point> lostAt;
    std::string why;
    bool said = false;
    for (;;) {
      std::string failure;
      std::unique_ptr<platform::LoopbackCapture> capture = host_.loopback();
      platform::MixFormat mix{};
      if (!capture) {
        failure = "no loopback capture for the default playback device";
      } else {
        auto opened = capture->open();
        if (auto* error = std::get_if<std::string>(&opened)) {
          failure = *error;
        } else {
          mix = std::get<platform::MixFormat>(opened);
          if (mix.channels == 0) mix.channels = 1;
        }
      }
      if (failure.empty()) {
        {
          std::lock_guard lock(recording.systemMutex);
          recording.system.changeRate(mix.sampleRate);
        }
        if (!lostAt) {
          const bool decodable = isDecodableMixFormat(mix);
          log_.write("[meeting] loopback mix format: " + std::to_string(mix.channels) + " ch, " +
                     std::to_string(mix.sampleRate) + " Hz, " + std::to_string(mix.bitsPerSample) +
                     "-bit, float=" + (mix.isFloat ? "true" : "false") +
                     ", decodable=" + (decodable ? "true" : "false"));
          if (!decodable)
            log_.write(
                "[meeting] WARNING: unsupported loopback format — right channel (system audio) will be "
                "silent");
        }
        if (auto error = capture->start()) failure = *error;
      }
      if (!failure.empty()) {
        if (!lostAt) return fail(failure);  // never had the system's sound
        if (!said) log_.write("[meeting] system audio lost (" + why + "); reopening: " + failure);
        said = true;
        if (stoppedWithin(recording.stop, kReopenEvery)) return;
        continue;
      }
      if (lostAt) {
        const auto gap = std::chrono::steady_clock::now() - *lostAt;
        appendSilence(recording.system, recording.systemMutex, gap);
        log_.write("[meeting] system audio " +
                   (said ? std::string("back") : "interrupted (" + why + "), reopened") + " after " +
                   millis(gap));
        lostAt.reset();
        said = false;
      }

      std::vector<float> mono;
      std::optional<std::string> lost;
      do {
        auto next = capture->next();
        if (auto* error = std::get_if<std::string>(&next)) {
          lost = *error;
          break;
        }
        const auto& packet = std::get<std::optional<platform::LoopbackPacket>>(next);
        if (!packet) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        if (paused_.load(std::memory_order_relaxed)) continue;
        mono.clear();
        loopbackPacketToMono(*packet, mix, mono);
        std::lock_guard lock(recording.systemMutex);
        recording.system.append(mono);
      } while (!recording.stop.load());
      if (!lost) return;
      capture.reset();
      lostAt = std::chrono::steady_clock::now();
      why = *lost;
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

}  // namespace vocadra::audio
