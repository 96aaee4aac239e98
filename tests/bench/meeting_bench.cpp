// What a long call costs at stop and in memory: the recorder, which brings both streams to 16 kHz while they
// are captured, against the direct method that keeps device-rate floats until stop and resamples them then.
// Both are fed the same simulated call (two 48 kHz stereo float streams in 10 ms buffers, as fast as the
// fake host plays them), each in a child process of its own so their peak memory does not mix. The recorder
// runs twice: as it runs in the program, with its journal on disk, and without one, so the journal's cost
// shows; the WAV rebuilt from the journal must be the recorded one.
//
//   meeting_bench [--minutes=N]     (default 60; VOCADRA_BENCH_MINUTES=N does the same)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "audio/meeting_recorder.h"
#include "audio/recording_journal.h"
#include "audio/samples.h"
#include "support/fake_audio_host.h"

namespace vocadra::audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 480;  // 10 ms
constexpr std::size_t kToneFrames = 48007;

struct Figures {
  double captureSeconds = 0;
  double stopMs = 0;
  long peakBeforeStopKb = 0;
  long peakKb = 0;
  std::uint64_t wavBytes = 0;
  std::uint64_t checksum = 0;
  std::uint64_t journalBytes = 0;
  double catchUpSeconds = 0;  // the journal's wait for the capture, before the stop
  bool journalMatches = false;
  bool ok = false;
};

long peakResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

std::uint64_t fnv1a(const WavBytes& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Speech-like enough for the arithmetic: two tones, a period that does not divide the buffer size, and a
// different table for each side of the call.
std::vector<float> toneTable(double a, double b) {
  std::vector<float> table;
  table.reserve(kToneFrames * 2);
  for (std::size_t i = 0; i < kToneFrames; ++i) {
    table.push_back(static_cast<float>(0.6 * std::sin(i * a) + 0.3 * std::sin(i * b)));
    table.push_back(static_cast<float>(0.5 * std::sin(i * b) - 0.2 * std::sin(i * a * 3)));
  }
  return table;
}

std::vector<float> slice(const std::vector<float>& table, std::size_t buffer) {
  std::vector<float> out(kFrames * 2);
  std::size_t at = (buffer * kFrames) % kToneFrames;
  for (std::size_t f = 0; f < kFrames; ++f, at = (at + 1) % kToneFrames) {
    out[2 * f] = table[2 * at];
    out[2 * f + 1] = table[2 * at + 1];
  }
  return out;
}

// Plays the call through `host`: the microphone feed and the loopback script, each from a thread of its
// own, and waits until both have been consumed.
void playCall(fake::FakeAudioHost& host, std::size_t buffers) {
  const auto micTable = toneTable(0.031, 0.0071);
  const auto systemTable = toneTable(0.043, 0.0113);
  std::thread mic([&] {
    for (std::size_t b = 0; b < buffers; ++b) host.devices[0].feed->push(slice(micTable, b));
  });
  std::thread system([&] {
    for (std::size_t b = 0; b < buffers; ++b) host.loopbackScript->pushFrames(slice(systemTable, b), kFrames);
  });
  mic.join();
  system.join();
  host.devices[0].feed->waitPlayed(std::chrono::minutes(10));
  host.loopbackScript->waitConsumed(std::chrono::minutes(10));
}

void setUpHost(fake::FakeAudioHost& host) {
  host.add("mic", "Microphone", {2, kRate, platform::SampleFormat::F32});
  host.devices[0].feed->setLimit(256);
  host.loopbackScript->mix = platform::MixFormat{2, kRate, 32, true};
  host.loopbackScript->setLimit(256);
}

// The hour is played in seconds, far faster than the journal is written (every half second) and synced (every
// two): at stop it would still hold nearly the whole call, which a call in real time never leaves it. So the
// stop is measured once the journal has caught up as it would have: its file has grown by nothing for one
// sync period, and what it wrote is on the disk (in a real hour the journal's own syncs every two seconds
// and the kernel's write-back would have put it there long before). Returns how long that took.
double waitForJournal(const std::filesystem::path& folder) {
  const auto began = Clock::now();
  std::uintmax_t size = 0;
  auto still = Clock::now();
  while (Clock::now() - still < std::chrono::milliseconds(2500) &&
         Clock::now() - began < std::chrono::seconds(120)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::uintmax_t now = 0;
    std::error_code ignored;
    for (const JournalEntry& journal : listJournals(folder))
      now += std::filesystem::file_size(journal.path, ignored);
    if (now != size) size = now, still = Clock::now();
  }
  ::sync();
  return std::chrono::duration<double>(Clock::now() - began).count();
}

Figures runRecorder(std::size_t buffers, std::optional<std::filesystem::path> journals) {
  fake::FakeAudioHost host;
  setUpHost(host);
  core::DiagnosticLog log;  // never started: lines go nowhere
  log.setEchoToStandardError(false);
  MeetingRecorder recorder(log, host, JournalOptions{.folder = journals});
  core::TaskPool pool;
  core::Dispatcher d(pool);
  recorder.addCommands(d);

  Figures f;
  const auto started = Clock::now();
  d.call("meeting_start", Json{{"source", "CALL"}}, [](core::CommandResult) {});
  playCall(host, buffers);
  f.captureSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Both runs stop after the same kind of pause, so the journal's cost is all that differs: a stop right
  // after a burst of work runs on a warm processor, faster than any stop at the end of a real call.
  if (journals)
    f.catchUpSeconds = waitForJournal(*journals);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  f.peakBeforeStopKb = peakResidentKb();

  const auto stopping = Clock::now();
  core::CommandResult result;
  d.call("meeting_stop", nullptr, [&](core::CommandResult r) { result = std::move(r); });
  f.stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();
  f.peakKb = peakResidentKb();
  if (auto wav = recorder.copyLastWav()) {
    f.ok = result.ok;
    f.wavBytes = wav->size();
    f.checksum = fnv1a(*wav);
  }
  if (journals) {
    for (const JournalEntry& journal : listJournals(*journals)) {
      std::error_code ignored;
      f.journalBytes = std::filesystem::file_size(journal.path, ignored);
      const auto rebuilt = journalWav(journal.path);
      if (const auto* built = std::get_if<JournalWav>(&rebuilt))
        f.journalMatches = built->wav.size() == f.wavBytes && fnv1a(built->wav) == f.checksum;
    }
    std::filesystem::remove_all(*journals);
  }
  return f;
}

Figures runRecorderWithoutJournal(std::size_t buffers) {
  return runRecorder(buffers, std::nullopt);
}

Figures runRecorderWithJournal(std::size_t buffers) {
  char folder[] = "/tmp/vocadra-bench-journal-XXXXXX";
  if (!mkdtemp(folder)) return {};
  return runRecorder(buffers, std::filesystem::path(folder));
}

// The direct method: device-rate floats appended as they come, everything resampled and encoded at stop.
Figures runWholeBuffer(std::size_t buffers) {
  fake::FakeAudioHost host;
  setUpHost(host);
  std::vector<float> mic, system;
  std::mutex micMutex;

  Figures f;
  const auto started = Clock::now();
  auto built = host.buildInputStream(
      host.devices[0].info, {2, kRate, platform::SampleFormat::F32},
      [&, mono = std::vector<float>()](const platform::AudioBuffer& b) mutable {
        mono.clear();
        foldToFloatMono(b, platform::SampleFormat::F32, 2, mono);
        std::lock_guard lock(micMutex);
        mic.insert(mic.end(), mono.begin(), mono.end());
      },
      [](const std::string&) {});
  auto stream = std::move(std::get<std::unique_ptr<platform::InputStream>>(built));
  stream->start();
  std::atomic<bool> stop{false};
  std::thread loopback([&] {
    auto capture = host.loopback();
    const auto mix = std::get<platform::MixFormat>(capture->open());
    capture->start();
    do {
      auto next = std::get<std::optional<platform::LoopbackPacket>>(capture->next());
      if (!next) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      loopbackPacketToMono(*next, mix, system);
    } while (!stop.load());
  });
  playCall(host, buffers);
  stop = true;
  loopback.join();
  stream.reset();
  f.captureSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  f.peakBeforeStopKb = peakResidentKb();

  const auto stopping = Clock::now();
  auto encoded = encodeMeetingWavFromFloat(mic, kRate, &system, kRate);
  mic = {};
  system = {};
  f.stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();
  f.peakKb = peakResidentKb();
  if (auto* wav = std::get_if<WavBytes>(&encoded)) {
    f.ok = true;
    f.wavBytes = wav->size();
    f.checksum = fnv1a(*wav);
  }
  return f;
}

// Runs one method in a child process and hands its figures back through a pipe.
Figures inChild(Figures (*method)(std::size_t), std::size_t buffers) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Figures f = method(buffers);
    const ssize_t written = write(fds[1], &f, sizeof f);
    _exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 1);
  }
  close(fds[1]);
  Figures f;
  if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf(
      "%-13s capture %8.2f s   stop %9.1f ms   peak before stop %8.1f MiB   peak %8.1f MiB   wav %llu "
      "bytes%s\n",
      name, f.captureSeconds, f.stopMs, f.peakBeforeStopKb / 1024.0, f.peakKb / 1024.0,
      static_cast<unsigned long long>(f.wavBytes), f.ok ? "" : "   FAILED");
}

}  // namespace
}  // namespace vocadra::audio

int main(int argc, char** argv) {
  using namespace vocadra::audio;
  double minutes = 60;
  const char* results = nullptr;  // where the figures the goals are checked against go, as JSON
  if (const char* env = std::getenv("VOCADRA_BENCH_MINUTES")) minutes = std::atof(env);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--minutes=", 10) == 0)
      minutes = std::atof(argv[i] + 10);
    else if (std::strncmp(argv[i], "--results=", 10) == 0)
      results = argv[i] + 10;
  const auto buffers = static_cast<std::size_t>(minutes * 60 * 100);

  std::printf("meeting_bench: %.1f min call, two %u Hz stereo float streams in 10 ms buffers (%zu each)\n",
              minutes, kRate, buffers);
  std::fflush(stdout);
  const Figures journaled = inChild(runRecorderWithJournal, buffers);
  print("recorder", journaled);
  std::printf(
      "%-13s journal %.1f MiB (caught up %.1f s after the capture, as a call in real time keeps it), "
      "the WAV rebuilt from it: %s\n",
      "", journaled.journalBytes / 1048576.0, journaled.catchUpSeconds,
      journaled.journalMatches ? "the same" : "DIFFERENT");
  std::fflush(stdout);
  const Figures streaming = inChild(runRecorderWithoutJournal, buffers);
  print("  no journal", streaming);
  std::fflush(stdout);
  if (streaming.stopMs > 0 && streaming.peakKb > 0)
    std::printf("journal's cost: capture %+.2f s, stop %+.1f ms, peak %+.1f MiB\n",
                journaled.captureSeconds - streaming.captureSeconds, journaled.stopMs - streaming.stopMs,
                (journaled.peakKb - streaming.peakKb) / 1024.0);
  const Figures whole = inChild(runWholeBuffer, buffers);
  print("whole-buffer", whole);
  if (whole.stopMs > 0 && whole.peakKb > 0)
    std::printf("recorder / whole-buffer: stop time %.3f, peak memory %.3f\n",
                streaming.stopMs / whole.stopMs,
                static_cast<double>(streaming.peakKb) / static_cast<double>(whole.peakKb));
  const bool same = streaming.ok && whole.ok && journaled.ok && streaming.checksum == whole.checksum &&
                    streaming.wavBytes == whole.wavBytes && journaled.checksum == whole.checksum &&
                    journaled.journalMatches;
  std::printf("same WAV: %s\n", same ? "yes" : "NO");
  if (results && same) {
    std::ofstream out(results);
    out << "{\"minutes\": " << minutes << ", \"stopMs\": " << journaled.stopMs
        << ", \"wholeBufferStopMs\": " << whole.stopMs << "}\n";
  }
  return same ? 0 : 1;
}
