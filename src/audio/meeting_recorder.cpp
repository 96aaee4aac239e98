#include "audio/meeting_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/samples.h"
#include "audio/wav.h"
#include "platform/large_pages.h"

namespace vocadra::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kFirstBlockSamples = std::size_t{1} << 15;  // 64 KiB
// 32 MiB: above the largest threshold glibc ever moves its mmap limit to, so such a block is always a
// mapping of its own and freeing it returns the memory (Windows' heap does the same for large blocks).
constexpr std::size_t kLargestBlockSamples = std::size_t{1} << 24;
// The most samples the journal copies and appends at once (4 s at 16 kHz, 128 KiB).
constexpr std::size_t kJournalPieceSamples = std::size_t{1} << 16;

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
  platform::preferLargePages(wav.data(), wav.capacity());
  wav.insert(wav.end(), h.begin(), h.end());
  return wav;
}

std::string formatFixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

std::int64_t unixMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void MeetingTrack::setRate(std::uint32_t rate) {
  rate_ = rate;
  resampler_ = StreamingResampler(rate);
}

void MeetingTrack::changeRate(std::uint32_t rate) {
  if (rate == rate_) return;
  if (rate_ != 0) finish();
  setRate(rate);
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

void MeetingTrack::copySamples(std::uint64_t from, std::vector<std::int16_t>& out, std::size_t limit) const {
  std::uint64_t start = 0;  // index of the block's first sample
  for (const Block& b : blocks_) {
    if (limit == 0) return;
    const std::uint64_t end = start + b.used;
    if (end > from) {
      const std::size_t at = from > start ? static_cast<std::size_t>(from - start) : 0;
      const std::size_t count = std::min(limit, b.used - at);
      out.insert(out.end(), b.samples.get() + at, b.samples.get() + at + count);
      limit -= count;
    }
    start = end;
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
  if (journalId) out["journalId"] = *journalId;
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

  // The journal. The writer is null when there is none: never made, or turned off by a failure. Its id and
  // path stay once the file exists, so the file is never taken for a left-behind one while this runs and a
  // partial one can be removed at stop.
  std::unique_ptr<JournalWriter> journal;
  std::string journalId;
  fs::path journalPath;
  bool journalFailed = false;                // the one log line has been written
  std::array<std::uint64_t, 2> journaled{};  // samples of each track already appended
  std::vector<std::int16_t> journalScratch;
  std::chrono::steady_clock::time_point lastSync;
  bool unsynced = false;
  std::thread journalThread;

  std::mutex journalMutex;
  std::condition_variable journalWake;
  bool journalStop = false;              // guarded by journalMutex
  std::optional<std::string> meetingId;  // guarded by journalMutex: waiting to be appended
};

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

// Runs inside meeting_start. Nothing here can fail the recording.
void MeetingRecorder::openJournal(Recording& recording, const std::string& source) {
  if (!journal_.folder) return;
  const fs::path& folder = *journal_.folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return journalOff(recording, "cannot create folder " + utf8(folder) + ": " + ec.message());

  try {
    auto created = JournalWriter::create(
        folder, {source, recording.call ? std::uint16_t{2} : std::uint16_t{1}, journal_.nowMs()},
        journal_.openFile);
    if (const auto* error = std::get_if<std::string>(&created)) return journalOff(recording, *error);
    recording.journal = std::move(std::get<std::unique_ptr<JournalWriter>>(created));
  } catch (const std::exception& e) {
    return journalOff(recording, e.what());
  }
  recording.journalId = recording.journal->id();
  recording.journalPath = recording.journal->path();
  recording.lastSync = std::chrono::steady_clock::now();
  try {
    recording.journalThread = std::thread(&MeetingRecorder::runJournal, this, std::ref(recording));
  } catch (const std::system_error& e) {
    return journalOff(recording, e.what());
  }
  log_.write("[meeting] journal -> " + utf8(recording.journalPath));
}

void MeetingRecorder::runJournal(Recording& recording) {
  std::unique_lock lock(recording.journalMutex);
  while (!recording.journalWake.wait_for(lock, journal_.writeEvery, [&] { return recording.journalStop; })) {
    lock.unlock();
    writeJournal(recording, false);
    lock.lock();
  }
}

// One round: what each track gained since the last one, copied under the track's lock (the capture path
// waits for a copy of half a second of 16-bit samples at most) and appended outside it.
void MeetingRecorder::writeJournal(Recording& recording, bool last) {
  if (!recording.journal) return;
  try {
    std::optional<std::string> meetingId;
    {
      std::lock_guard lock(recording.journalMutex);
      meetingId = std::exchange(recording.meetingId, std::nullopt);
    }
    if (meetingId) {
      if (auto error = recording.journal->appendMeetingId(*meetingId)) return journalOff(recording, *error);
      recording.unsynced = true;
    }
    // In pieces, so what a round holds in memory stays small however far the journal has fallen behind.
    for (std::uint8_t channel = 0; channel < (recording.call ? 2 : 1); ++channel) {
      std::vector<std::int16_t>& fresh = recording.journalScratch;
      do {
        fresh.clear();
        {
          std::lock_guard lock(channel == 0 ? recording.micMutex : recording.systemMutex);
          (channel == 0 ? recording.mic : recording.system)
              .copySamples(recording.journaled[channel], fresh, kJournalPieceSamples);
        }
        if (fresh.empty()) break;
        if (auto error = recording.journal->appendSamples(channel, fresh))
          return journalOff(recording, *error);
        recording.journaled[channel] += fresh.size();
        recording.unsynced = true;
      } while (fresh.size() == kJournalPieceSamples);
    }
    if (last) recording.journalScratch = {};
    const auto now = std::chrono::steady_clock::now();
    if (recording.unsynced && (last || now - recording.lastSync >= journal_.syncEvery)) {
      if (auto error = recording.journal->sync()) return journalOff(recording, *error);
      recording.lastSync = now;
      recording.unsynced = false;
    }
  } catch (const std::exception& e) {
    journalOff(recording, e.what());
  }
}

void MeetingRecorder::journalOff(Recording& recording, const std::string& reason) {
  recording.journal.reset();
  if (recording.journalFailed) return;
  recording.journalFailed = true;
  log_.write("[meeting] journal off: " + reason);
}

void MeetingRecorder::stopJournalThread(Recording& recording) {
  {
    std::lock_guard lock(recording.journalMutex);
    recording.journalStop = true;
  }
  recording.journalWake.notify_all();
  if (recording.journalThread.joinable()) recording.journalThread.join();
}

// Closes the journal file. It stays, and its id is returned, only when `keep` and nothing went wrong: a
// journal that missed samples must not be offered later as the recording.
std::optional<std::string> MeetingRecorder::closeJournal(Recording& recording, bool keep) {
  const bool intact = recording.journal != nullptr;
  recording.journal.reset();
  if (recording.journalPath.empty()) return std::nullopt;
  if (intact && keep) return recording.journalId;
  std::error_code ignored;
  fs::remove(recording.journalPath, ignored);
  return std::nullopt;
}

core::CommandResult MeetingRecorder::setJournalMeeting(const core::Args& args) {
  std::string meetingId = args.text("meetingId");
  std::lock_guard slot(slotMutex_);
  if (!slot_) return core::CommandResult::failure("not_recording");
  std::lock_guard lock(slot_->journalMutex);
  slot_->meetingId = std::move(meetingId);
  return core::CommandResult::success();
}

// The oldest journal a recording left behind. Files that can hold nothing to recover go on the way. On a
// pool thread, so a recording may start at any moment: each listed file is compared with the one being
// written only then (a recording that starts later writes a file of its own, never a listed one).
core::CommandResult MeetingRecorder::pendingJournal() {
  if (!journal_.folder) return core::CommandResult::success();
  for (const JournalEntry& entry : listJournals(*journal_.folder)) {
    if (journalInProgress() == entry.id) continue;
    auto inspected = journal_.inspect(entry.path);
    std::string useless;
    if (const auto* error = std::get_if<JournalError>(&inspected)) {
      if (error->problem != JournalProblem::damaged)
        continue;  // a reading problem may pass; a newer format is not ours
      useless = error->text;
    } else if (std::get<JournalContents>(inspected).frames() == 0) {
      useless = "journal " + utf8(entry.path) + ": no audio";
    }
    if (!useless.empty()) {
      std::error_code ignored;
      fs::remove(entry.path, ignored);
      log_.write("[meeting] journal removed: " + useless);
      continue;
    }
    const JournalContents& contents = std::get<JournalContents>(inspected);
    Json out = Json::object();
    out["id"] = entry.id;
    out["source"] = contents.source;
    out["durationSec"] = contents.durationSec();
    out["startedAt"] = contents.startedAtMs;
    out["channels"] = contents.channels;
    if (contents.meetingId) out["meetingId"] = *contents.meetingId;
    return core::CommandResult::success(std::move(out));
  }
  return core::CommandResult::success();
}

// On a pool thread, reading without the slot held so meeting_start never waits for the file; a recording
// that starts meanwhile wins, since its stop will fill LastMeetingWav with what the page uploads next.
core::CommandResult MeetingRecorder::recoverJournal(const std::string& id) {
  if (!isJournalId(id)) return core::CommandResult::failure("invalid_journal_id");
  std::uint64_t startsBefore = 0;
  {
    std::lock_guard slot(slotMutex_);
    if (slot_) return core::CommandResult::failure("recording_in_progress");
    startsBefore = starts_;
  }
  if (!journal_.folder) return core::CommandResult::failure("journal_not_found");
  const fs::path path = *journal_.folder / (id + kJournalExtension);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)))
    return core::CommandResult::failure("journal_not_found");

  auto built = journal_.rebuild(path);
  if (const auto* error = std::get_if<JournalError>(&built)) {
    switch (error->problem) {
      case JournalProblem::damaged:
        return core::CommandResult::failure("journal_damaged");
      case JournalProblem::newerFormat:
        return core::CommandResult::failure("journal_unsupported");
      case JournalProblem::unreadable:
        break;
    }
    return core::CommandResult::failure(error->text);
  }
  JournalWav& journal = std::get<JournalWav>(built);
  if (journal.contents.frames() == 0) return core::CommandResult::failure("no_audio_captured");

  MeetingStopResult result;
  result.durationSec = journal.contents.durationSec();
  result.fileSize = journal.wav.size();
  result.channelLayout = journal.contents.channels == 2 ? "stereo" : "mono";
  result.journalId = id;
  {
    std::lock_guard slot(slotMutex_);
    if (starts_ != startsBefore) return core::CommandResult::failure("recording_in_progress");
    std::lock_guard lock(lastWavMutex_);
    lastWav_ = std::move(journal.wav);
  }
  log_.write("[meeting] recovered journal " + id + ": " + std::to_string(result.fileSize) + " bytes, " +
             formatFixed(result.durationSec, 1) + "s" + (journal.contents.damaged ? ", ends damaged" : ""));
  return core::CommandResult::success(result.toJson());
}

core::CommandResult MeetingRecorder::discardJournal(const core::Args& args) {
  const std::string id = args.text("id");
  if (!isJournalId(id)) return core::CommandResult::failure("invalid_journal_id");
  if (!journal_.folder) return core::CommandResult::success();
  if (journalInProgress() == id) return core::CommandResult::failure("journal_in_progress");
  const fs::path path = *journal_.folder / (id + kJournalExtension);
  std::error_code ec;
  // Only a journal's own kind of file: whatever else carries the name was not put there by a recording.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return core::CommandResult::success();
  if (!fs::remove(path, ec) && ec)
    return core::CommandResult::failure("cannot remove " + utf8(path) + ": " + ec.message());
  log_.write("[meeting] journal " + id + " discarded");
  return core::CommandResult::success();
}

}  // namespace vocadra::audio
