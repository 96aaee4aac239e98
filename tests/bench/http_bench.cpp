// The two HTTP hot paths. How fast the event-stream reader cuts a dictation answer into events, and how fast
// a meeting's WAV goes up in chunks over loopback, against the curl command line tool sending the same
// chunks to the same server in one process (curl's own connection handling, file reading and multipart
// framing). Both sides hang up after every chunk, as the upload does, and neither waits for 100 Continue.
//
//   http_bench [--megabytes=N] [--benchmark_* flags]   (default 100; VOCADRA_BENCH_MEGABYTES=N does the same)

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "net/event_stream.h"
#include "net/meeting_upload.h"
#include "support/http_server.h"
#include "support/recording.h"
#include "support/temp_folder.h"

extern char** environ;

namespace vocadra::net {
namespace {

using Clock = std::chrono::steady_clock;

// A dictation answer as the service streams it: a status, many small Cyrillic pieces, the final text.
std::string dictationStream(std::size_t targetBytes) {
  std::string out = "event: status\ndata: {\"stage\":\"cleaning\"}\n\n";
  std::string text;
  for (int i = 0; out.size() < targetBytes; ++i) {
    const std::string delta =
        i % 3 == 0 ? "Привет, это проверка " : (i % 3 == 1 ? "распознавания речи. " : "ok ");
    out += "event: chunk\ndata: {\"delta\":\"" + delta + "\"}\n\n";
    if (text.size() < 4096) text += delta;
  }
  out += "event: done\ndata: {\"text\":\"" + text + "\"}\n\n";
  return out;
}

void feedInPieces(benchmark::State& state, const std::string& stream, std::size_t piece) {
  std::size_t events = 0;
  for (auto _ : state) {
    EventStreamReader reader;
    for (std::size_t at = 0; at < stream.size(); at += piece)
      reader.feed(std::string_view(stream).substr(at, piece), [&](StreamEvent&& e) {
        benchmark::DoNotOptimize(e);
        ++events;
      });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

// Pieces of 16 KiB are what libcurl hands over from a busy connection; 64 bytes, a service flushing often.
void BM_EventStreamReader(benchmark::State& state) {
  static const std::string stream = dictationStream(4 << 20);
  feedInPieces(state, stream, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_EventStreamReader)->Arg(16384)->Arg(64)->Unit(benchmark::kMillisecond);

// One 4 MiB event arriving in small pieces: every piece must not rescan what came before.
void BM_EventStreamReaderOneLargeEvent(benchmark::State& state) {
  static const std::string stream = "event: done\ndata: {\"text\":\"" + std::string(4 << 20, 'a') + "\"}\n\n";
  feedInPieces(state, stream, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_EventStreamReaderOneLargeEvent)->Arg(16384)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_Utf8Lossy(benchmark::State& state) {
  std::string text;
  while (text.size() < (1 << 20)) text += "Привет, мир! Hello, world! ";
  for (auto _ : state) benchmark::DoNotOptimize(decodeUtf8Lossy(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8Lossy)->Unit(benchmark::kMicrosecond);

// --- upload against curl -------------------------------------------------------------------------------

using testing::NullSink;

std::optional<std::string> findCurl() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/curl";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

// Runs a program without a shell and waits for it; true when it exited with 0.
bool runProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Counting {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> chunks{0};
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void compareUploads(const std::vector<std::uint8_t>& wav, std::uint64_t chunkSize, const std::string& curl,
                    int rounds) {
  testing::TestHttpServer server;
  server.setRecording(false);
  Counting received;
  server.setHandler([&](const testing::ReceivedRequest& r) {
    const auto* chunk = r.part("chunk");
    if (!chunk || !r.part("chunkIndex")) return testing::Reply::of(400, "not a chunk");
    received.bytes += chunk->content.size();
    ++received.chunks;
    return testing::Reply{};
  });

  const std::uint64_t total = (wav.size() + chunkSize - 1) / chunkSize;
  const std::string url = server.base() + "/v1/meeting/bench/chunk";

  // curl reads its chunks from files, as it would read a recording; the files are written before timing.
  const testing::TempFolder folder("vocadra-http-bench");
  std::vector<std::string> curlArgs{curl};
  for (std::uint64_t i = 0; i < total; ++i) {
    const auto file = folder / ("chunk-" + std::to_string(i));
    const std::uint64_t begin = i * chunkSize;
    const std::uint64_t size = std::min<std::uint64_t>(chunkSize, wav.size() - begin);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data() + begin), static_cast<std::streamsize>(size));
    if (i > 0) curlArgs.push_back("--next");
    for (const std::string& a :
         {std::string("-sS"), std::string("--fail"), std::string("-o"), std::string("/dev/null"),
          std::string("-H"), std::string("Authorization: Bearer bench"), std::string("-H"),
          std::string("Expect:"), std::string("-F"), "chunkIndex=" + std::to_string(i), std::string("-F"),
          "chunk=@" + file.string() + ";filename=chunk-" + std::to_string(i) +
              ";type=application/octet-stream",
          url})
      curlArgs.push_back(a);
  }

  std::optional<std::vector<std::uint8_t>> slot;
  NullSink sink;
  core::DiagnosticLog log;
  log.setEchoToStandardError(false);
  MeetingUpload upload(
      sink, log, {[&] { return std::exchange(slot, std::nullopt); }, [&](auto w) { slot = std::move(w); }},
      makeCurlHttpClient, [](std::chrono::milliseconds) {});
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  upload.addCommands(dispatcher);
  const Json args{{"apiBase", server.base()},
                  {"accessToken", "bench"},
                  {"meetingId", "bench"},
                  {"maxChunkSize", chunkSize}};

  std::vector<double> ours, theirs;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    slot = wav;  // the copy is not part of the upload
    received.bytes = 0;
    auto start = Clock::now();
    std::promise<core::CommandResult> done;
    dispatcher.call("meeting_upload", args, [&](core::CommandResult r) { done.set_value(std::move(r)); });
    const core::CommandResult result = done.get_future().get();
    ours.push_back(seconds(Clock::now() - start));
    ok = result.ok && received.bytes == wav.size();
    if (!ok) std::printf("  upload failed: %s\n", result.value.dump().c_str());

    received.bytes = 0;
    start = Clock::now();
    const bool curlOk = runProgram(curlArgs);
    theirs.push_back(seconds(Clock::now() - start));
    ok = ok && curlOk && received.bytes == wav.size();
    if (!curlOk) std::printf("  curl failed\n");
  }
  if (!ok) return;

  const double mb = static_cast<double>(wav.size()) / 1e6;
  const double oursRate = mb / median(ours), curlRate = mb / median(theirs);
  std::printf(
      "upload %.0f MB in %llu chunks of %llu bytes (median of %d): ours %.0f MB/s, curl %.0f MB/s, "
      "ratio %.2f\n",
      mb, static_cast<unsigned long long>(total), static_cast<unsigned long long>(chunkSize), rounds,
      oursRate, curlRate, oursRate / curlRate);
}

int megabytesFrom(int argc, char** argv) {
  int mb = 100;
  if (const char* env = std::getenv("VOCADRA_BENCH_MEGABYTES")) mb = std::atoi(env);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--megabytes=", 12) == 0) mb = std::atoi(argv[i] + 12);
  return std::max(mb, 1);
}

}  // namespace
}  // namespace vocadra::net

int main(int argc, char** argv) {
  using namespace vocadra::net;
  const int megabytes = megabytesFrom(argc, argv);
  std::vector<char*> benchArgs;
  for (int i = 0; i < argc; ++i)
    if (std::strncmp(argv[i], "--megabytes=", 12) != 0) benchArgs.push_back(argv[i]);
  int benchArgc = static_cast<int>(benchArgs.size());
  benchmark::Initialize(&benchArgc, benchArgs.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto curl = findCurl();
  if (!curl) {
    std::printf("upload: the curl tool is missing (Debian package curl); no comparison made\n");
    return 0;
  }
  std::vector<std::uint8_t> wav(static_cast<std::size_t>(megabytes) * 1'000'000);
  std::uint32_t x = 2463534242u;  // xorshift: audio-like noise that no layer can compress away
  for (auto& b : wav) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  std::fflush(stdout);
  compareUploads(wav, kMaxUploadChunk, *curl, 5);
  compareUploads(wav, kMinUploadChunk, *curl, 3);
  return 0;
}
