#include "audio/meeting_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "audio/samples.h"
#include "audio/wav.h"

namespace vocadra::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFirstBlockSamples = std::size_t{1} << 15;  // 64 KiB
// 32 MiB: above the largest threshold glibc ever moves its mmap limit to, so such a block is always a
// mapping of its own and freeing it returns the memory (Windows' heap does the same for large blocks).
constexpr std::size_t kLargestBlockSamples = std::size_t{1} << 24;

void putSample(std::uint8_t*& p, std::int16_t s) {
  const auto v = static_cast<std::uint16_t>(s);
  *p++ = static_cast<std::uint8_t>(v);
  *p++ = static_cast<std::uint8_t>(v >> 8);
}

// Walks a track's blocks in order, releasing each one once it has been read to its end.
class TrackReader {
 public:
  explicit TrackReader(MeetingTrack& track) : track_(track) {}
  ~TrackReader() {
    for (std::size_t i = block_; i < track_.blockCount(); ++i) track_.releaseBlock(i);
  }
  std::span<const std::int16_t> current() {
    while (block_ < track_.blockCount() && at_ >= track_.block(block_).size()) {
      track_.releaseBlock(block_++);
      at_ = 0;
    }
    return block_ < track_.blockCount() ? track_.block(block_).subspan(at_) : std::span<const std::int16_t>{};
  }
  void advance(std::size_t n) { at_ += n; }

 private:
  MeetingTrack& track_;
  std::size_t block_ = 0;
  std::size_t at_ = 0;
};

std::variant<WavBytes, std::string> startWav(std::uint16_t channels, std::uint64_t frames) {
  auto header = wavHeader(channels, kMeetingSampleRate, frames * channels * 2);
  if (auto* error = std::get_if<std::string>(&header)) return std::move(*error);
  const auto& h = std::get<0>(header);
  WavBytes wav;
  // Reserved, not resized: pages are only touched as the samples are written.
  wav.reserve(kWavHeaderSize + frames * channels * 2);
  wav.insert(wav.end(), h.begin(), h.end());
  return wav;
}

std::string formatFixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

void MeetingTrack::setRate(std::uint32_t rate) {
  rate_ = rate;
  resampler_ = StreamingResampler(rate);
}

void MeetingTrack::append(std::span<const float> mono) {
  scratch_.clear();
  resampler_.push(mono, scratch_);
  store(scratch_);
}

void MeetingTrack::finish() {
  scratch_.clear();
  resampler_.finish(scratch_);
  store(scratch_);
  scratch_ = {};
}

void MeetingTrack::store(std::span<const float> resampled) {
  while (!resampled.empty()) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
      const std::size_t capacity =
          blocks_.empty() ? kFirstBlockSamples : std::min(blocks_.back().capacity * 2, kLargestBlockSamples);
      blocks_.push_back({std::make_unique_for_overwrite<std::int16_t[]>(capacity), capacity, 0});
    }
    Block& block = blocks_.back();
    const std::size_t n = std::min(resampled.size(), block.capacity - block.used);
    std::int16_t* out = block.samples.get() + block.used;
    for (std::size_t i = 0; i < n; ++i) out[i] = toPcm16(resampled[i]);
    block.used += n;
    size_ += n;
    resampled = resampled.subspan(n);
  }
}

std::span<const std::int16_t> MeetingTrack::block(std::size_t index) const {
  const Block& b = blocks_.at(index);
  return {b.samples.get(), b.used};
}

void MeetingTrack::releaseBlock(std::size_t index) {
  Block& b = blocks_.at(index);
  b.samples.reset();
  b.used = 0;
}

std::variant<WavBytes, std::string> encodeMeetingWav(MeetingTrack& mic, MeetingTrack* system) {
  const std::uint16_t channels = system ? 2 : 1;
  const std::uint64_t frames = std::max(mic.size(), system ? system->size() : 0);
  auto started = startWav(channels, frames);
  if (started.index() == 1) return started;
  WavBytes& wav = std::get<WavBytes>(started);

  TrackReader left(mic);
  if (!system) {
    for (auto samples = left.current(); !samples.empty(); samples = left.current()) {
      appendPcm16(wav, samples);
      left.advance(samples.size());
    }
    return started;
  }

  TrackReader right(*system);
  for (std::uint64_t written = 0; written < frames;) {
    const auto l = left.current();
    const auto r = right.current();
    std::uint64_t n = frames - written;
    if (!l.empty()) n = std::min<std::uint64_t>(n, l.size());
    if (!r.empty()) n = std::min<std::uint64_t>(n, r.size());
    const std::size_t at = wav.size();
    wav.resize(at + n * 4);
    std::uint8_t* p = wav.data() + at;
    for (std::size_t i = 0; i < n; ++i) {
      putSample(p, l.empty() ? 0 : l[i]);
      putSample(p, r.empty() ? 0 : r[i]);
    }
    left.advance(n);
    right.advance(n);
    written += n;
  }
  return started;
}

std::variant<WavBytes, std::string> encodeMeetingWavFromFloat(std::span<const float> mic,
                                                              std::uint32_t micRate,
                                                              const std::vector<float>* system,
                                                              std::uint32_t systemRate) {
  const std::vector<float> left = resampleTo16k(mic, micRate);
  const std::vector<float> right = system ? resampleTo16k(*system, systemRate) : std::vector<float>{};
  const std::uint16_t channels = system ? 2 : 1;
  const std::size_t frames = std::max(left.size(), right.size());
  auto started = startWav(channels, frames);
  if (started.index() == 1) return started;
  WavBytes& wav = std::get<WavBytes>(started);
  wav.resize(kWavHeaderSize + frames * channels * 2);
  std::uint8_t* p = wav.data() + kWavHeaderSize;
  for (std::size_t i = 0; i < frames; ++i) {
    putSample(p, i < left.size() ? toPcm16(left[i]) : 0);
    if (system) putSample(p, i < right.size() ? toPcm16(right[i]) : 0);
  }
  return started;
}

Json MeetingStopResult::toJson() const {
  Json out = Json::object();
  out["durationSec"] = durationSec;
  out["fileSize"] = fileSize;
  out["channelLayout"] = channelLayout;
  out["sampleRate"] = sampleRate;
  return out;
}

struct MeetingRecorder::Recording {
  std::chrono::steady_clock::time_point started;
  std::atomic<bool> stop{false};
  std::uint32_t micRate = 0;
  bool call = false;

  std::mutex micMutex;
  MeetingTrack mic;
  // Also guards the loopback rate, which is the system track's rate: 0 until the mix format is known.
  std::mutex systemMutex;
  MeetingTrack system;

  std::thread micThread;
  std::thread loopbackThread;
};

MeetingRecorder::MeetingRecorder(core::DiagnosticLog& log, platform::AudioHost& host)
    : log_(log), host_(host) {}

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
  const bool call = source == "CALL";
  log_.write("[meeting] start source=" + source);

  // Dictation's chosen input device is deliberately not used: meetings always take the system default.
  const auto device = host_.defaultInputDevice();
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
  recording->started = std::chrono::steady_clock::now();
  slot_ = std::move(recording);
  return core::CommandResult::success();
}

void MeetingRecorder::runMicrophone(Recording& recording, platform::AudioDevice device,
                                    platform::InputFormat format) {
  try {
    if (!isCapturableFormat(format.format)) {
      log_.write(std::string("[meeting] mic build failed: unsupported sample format: ") +
                 platform::sampleFormatName(format.format));
      return;
    }
    auto onData = [this, &recording, format,
                   mono = std::vector<float>()](const platform::AudioBuffer& buffer) mutable {
      if (paused_.load(std::memory_order_relaxed)) return;
      mono.clear();
      foldToFloatMono(buffer, format.format, format.channels, mono);
      std::lock_guard lock(recording.micMutex);
      recording.mic.append(mono);
    };
    auto onError = [this](const std::string& error) { log_.write("[meeting] mic stream error: " + error); };
    auto built = host_.buildInputStream(device, format, std::move(onData), std::move(onError));
    if (auto* error = std::get_if<std::string>(&built)) {
      log_.write("[meeting] mic build failed: " + *error);
      return;
    }
    auto stream = std::move(std::get<std::unique_ptr<platform::InputStream>>(built));
    if (auto error = stream->start()) {
      log_.write("[meeting] mic play failed: " + *error);
      return;
    }
    while (!recording.stop.load()) std::this_thread::sleep_for(20ms);
  } catch (const std::exception& e) {
    log_.write(std::string("[meeting] mic build failed: ") + e.what());
  }
}

void MeetingRecorder::runLoopback(Recording& recording) {
  const auto fail = [this](const std::string& error) {
    log_.write("[meeting] loopback failed (call right channel will be silent): " + error);
  };
  try {
    const auto capture = host_.loopback();
    if (!capture) return fail("no loopback capture for the default playback device");
    auto opened = capture->open();
    if (auto* error = std::get_if<std::string>(&opened)) return fail(*error);
    platform::MixFormat mix = std::get<platform::MixFormat>(opened);
    if (mix.channels == 0) mix.channels = 1;
    {
      std::lock_guard lock(recording.systemMutex);
      recording.system.setRate(mix.sampleRate);
    }
    const bool decodable = isDecodableMixFormat(mix);
    log_.write("[meeting] loopback mix format: " + std::to_string(mix.channels) + " ch, " +
               std::to_string(mix.sampleRate) + " Hz, " + std::to_string(mix.bitsPerSample) + "-bit, float=" +
               (mix.isFloat ? "true" : "false") + ", decodable=" + (decodable ? "true" : "false"));
    if (!decodable)
      log_.write(
          "[meeting] WARNING: unsupported loopback format — right channel (system audio) will be silent");
    if (auto error = capture->start()) return fail(*error);

    std::vector<float> mono;
    do {
      auto next = capture->next();
      if (auto* error = std::get_if<std::string>(&next)) return fail(*error);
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
  } catch (const std::exception& e) {
    fail(e.what());
  }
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
  if (micSamples == 0 && loopSamples == 0) return core::CommandResult::failure("no_audio_captured");

  auto encoded = encodeMeetingWav(recording->mic, call ? &recording->system : nullptr);
  if (auto* error = std::get_if<std::string>(&encoded)) return core::CommandResult::failure(*error);
  WavBytes& wav = std::get<WavBytes>(encoded);

  MeetingStopResult result;
  result.durationSec = static_cast<double>(micSamples) / micRate;
  if (call) result.durationSec = std::max(result.durationSec, static_cast<double>(loopSamples) / loopRate);
  result.fileSize = wav.size();
  result.channelLayout = call ? "stereo" : "mono";
  log_.write("[meeting] encoded WAV " + std::to_string(result.fileSize) + " bytes @ " +
             std::to_string(result.sampleRate) + " Hz");
  {
    std::lock_guard lock(lastWavMutex_);
    lastWav_ = std::move(wav);
  }
  return core::CommandResult::success(result.toJson());
}

}  // namespace vocadra::audio
