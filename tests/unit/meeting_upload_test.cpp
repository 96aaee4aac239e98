#include "net/meeting_upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "support/http_server.h"
#include "support/recording.h"

namespace vocadra::net {
namespace {

using namespace std::chrono_literals;
using testing::ReceivedRequest;
using testing::RecordingSink;
using testing::Reply;
using testing::TestHttpServer;
using testing::TestLog;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kFloor = 262'144;

Bytes wavOf(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
  return bytes;
}

// LastMeetingWav as the recorder keeps it: taken out for an upload, put back after a failure.
struct WavSlot {
  std::mutex m;
  std::optional<Bytes> wav;
  int putBacks = 0;

  MeetingUpload::Wav access() {
    return {[this] {
              std::lock_guard lock(m);
              return std::exchange(wav, std::nullopt);
            },
            [this](Bytes w) {
              std::lock_guard lock(m);
              wav = std::move(w);
              ++putBacks;
            }};
  }
};

int chunkIndexOf(const ReceivedRequest& r) {
  const auto* part = r.part("chunkIndex");
  return part ? std::stoi(part->content) : -1;
}

class MeetingUploadTest : public ::testing::Test {
 protected:
  void SetUp() override { upload.addCommands(dispatcher); }

  core::CommandResult uploadNow(std::uint64_t maxChunkSize = 0, const std::string& apiBase = {}) {
    return testing::callAndWait(dispatcher, "meeting_upload",
                                Json{{"apiBase", apiBase.empty() ? server.base() : apiBase},
                                     {"accessToken", "tok-9"},
                                     {"meetingId", "m-1"},
                                     {"maxChunkSize", maxChunkSize}});
  }
  void cancel() { ASSERT_TRUE(testing::callAndWait(dispatcher, "meeting_cancel_upload", Json::object()).ok); }

  std::vector<int> progress() const {
    std::vector<int> out;
    for (const auto& [name, payload] : sink.events()) {
      EXPECT_EQ(name, "meeting:upload");
      out.push_back(payload.at("progress").get<int>());
    }
    return out;
  }
  std::vector<int> chunkIndexes() const {
    std::vector<int> out;
    for (const auto& r : server.requests()) out.push_back(chunkIndexOf(r));
    return out;
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(pausesMutex);
    return asked;
  }

  TestHttpServer server{/*keepAlive=*/true};  // so a reused connection would show
  RecordingSink sink;
  TestLog log{"vocadra-meeting"};
  WavSlot slot;
  std::mutex pausesMutex;
  std::vector<std::chrono::milliseconds> asked;
  HttpClientFactory factory = makeCurlHttpClient;
  MeetingUpload upload{sink, log.log(), slot.access(),
                       [this](const HttpClientOptions& o) { return factory(o); },
                       [this](std::chrono::milliseconds d) {
                         std::lock_guard lock(pausesMutex);
                         asked.push_back(d);
                       }};
  core::TaskPool pool;
  core::Dispatcher dispatcher{pool};
};

TEST_F(MeetingUploadTest, SendsEachChunkAsItsIndexThenItsBytesWithOnlyTheAuthorizationHeader) {
  HttpClientOptions options;
  factory = [&](const HttpClientOptions& o) {
    options = o;
    return makeCurlHttpClient(o);
  };
  const Bytes wav = wavOf(2 * kFloor + 1);
  slot.wav = wav;
  const core::CommandResult result = uploadNow(kFloor);
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value, (Json{{"totalChunks", 3}}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::string sent;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ReceivedRequest& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/meeting/m-1/chunk");
    std::vector<std::string> ownHeaders;
    for (const auto& name : r.headerNames())
      if (name != "Host" && name != "Accept" && name != "Content-Length" && name != "Content-Type")
        ownHeaders.push_back(name);
    EXPECT_EQ(ownHeaders, (std::vector<std::string>{"Authorization"}));
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-9");
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.parts[0].name, "chunkIndex");
    EXPECT_EQ(r.parts[0].content, std::to_string(i));
    EXPECT_EQ(r.parts[0].fileName, std::nullopt) << "a text field";
    EXPECT_EQ(r.parts[0].contentType, std::nullopt);
    EXPECT_EQ(r.parts[1].name, "chunk");
    EXPECT_EQ(r.parts[1].fileName, "chunk-" + std::to_string(i));
    EXPECT_EQ(r.parts[1].contentType, "application/octet-stream");
    sent += r.parts[1].content;
  }
  EXPECT_EQ(sent, std::string(wav.begin(), wav.end()));
  EXPECT_EQ(server.connections(), 3) << "every chunk on a fresh connection";
  EXPECT_EQ(progress(), (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[meeting] upload 524289 bytes in 3 chunks (chunk=262144)",
                                                   "[meeting] upload complete"}));
  EXPECT_FALSE(slot.wav.has_value()) << "a finished upload drops the WAV";
  EXPECT_EQ(slot.putBacks, 0);

  EXPECT_EQ(options.connectTimeout, 15s);
  EXPECT_EQ(options.requestTimeout, 180s);
  EXPECT_EQ(options.tcpKeepAlive, 30s);
  EXPECT_FALSE(options.reuseConnections);
}

TEST_F(MeetingUploadTest, ChunkSizeIsKeptBetween256KiBAnd10MiB) {
  struct Case {
    std::size_t wavBytes;
    std::uint64_t maxChunkSize;
    std::vector<std::size_t> chunks;
    std::vector<int> progress;
  };
  const Case cases[] = {
      {2 * kFloor, 0, {kFloor, kFloor}, {50, 100}},
      {2 * kFloor, 1, {kFloor, kFloor}, {50, 100}},
      {3 * kFloor, kFloor, {kFloor, kFloor, kFloor}, {33, 66, 100}},
      {kFloor + 2, kFloor + 1, {kFloor + 1, 1}, {50, 100}},
      {2'000'000, 1'000'000, {1'000'000, 1'000'000}, {50, 100}},
      {10'485'761, 20'000'000, {10'485'760, 1}, {50, 100}},
      {0, 0, {0}, {100}},  // never fewer than one chunk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wavBytes) + " bytes, maxChunkSize " + std::to_string(c.maxChunkSize));
    TestHttpServer caseServer;
    RecordingSink caseSink;
    WavSlot caseSlot;
    caseSlot.wav = wavOf(c.wavBytes);
    MeetingUpload caseUpload(caseSink, log.log(), caseSlot.access(), makeCurlHttpClient, [](auto) {});
    core::Dispatcher caseDispatcher(pool);
    caseUpload.addCommands(caseDispatcher);
    const core::CommandResult result = testing::callAndWait(caseDispatcher, "meeting_upload",
                                                            Json{{"apiBase", caseServer.base()},
                                                                 {"accessToken", "t"},
                                                                 {"meetingId", "m"},
                                                                 {"maxChunkSize", c.maxChunkSize}});
    ASSERT_TRUE(result.ok) << result.value;
    EXPECT_EQ(result.value["totalChunks"], c.chunks.size());
    std::vector<std::size_t> sizes;
    for (const auto& r : caseServer.requests())
      sizes.push_back(r.part("chunk") ? r.part("chunk")->content.size() : 0);
    EXPECT_EQ(sizes, c.chunks);
    std::vector<int> got;
    for (const auto& [name, payload] : caseSink.events()) got.push_back(payload.at("progress").get<int>());
    EXPECT_EQ(got, c.progress);
  }
}

TEST_F(MeetingUploadTest, AChunkFailingWith500IsTriedThreeTimesAfterPausesOf2And4Seconds) {
  const Bytes wav = wavOf(3 * kFloor);
  slot.wav = wav;
  server.setHandler(
      [](const ReceivedRequest& r) { return chunkIndexOf(r) == 1 ? Reply::of(500, "boom") : Reply{}; });
  const core::CommandResult result = uploadNow();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "Чанк 2/3: HTTP 500 boom");
  EXPECT_EQ(chunkIndexes(), (std::vector<int>{0, 1, 1, 1}));
  EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{2s, 4s}));
  EXPECT_EQ(progress(), (std::vector<int>{33}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[meeting] upload 786432 bytes in 3 chunks (chunk=262144)",
                             "[meeting] chunk 1 attempt 1 failed: HTTP 500 boom",
                             "[meeting] chunk 1 attempt 2 failed: HTTP 500 boom",
                             "[meeting] chunk 1 attempt 3 failed: HTTP 500 boom",
                             "[meeting] upload failed: Чанк 2/3: HTTP 500 boom",
                         }));
  EXPECT_EQ(slot.wav, wav) << "the WAV is back for a retry or for saving";
}

TEST_F(MeetingUploadTest, StatusesDecideBetweenRetryingStoppingAndGivingUp) {
  Reply cutBody = Reply::of(500, "lost body");
  cutBody.dropAfter = 3;
  struct Case {
    const char* what;
    std::vector<Reply> replies;  // in the order requests arrive; 200 after they run out
    const char* error;           // nullptr: the upload succeeds
    std::size_t requests;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> attemptLines;
  };
  const Case cases[] = {
      {"403: no retry", {Reply::of(403, "forbidden")}, "Чанк 1/2: HTTP 403 forbidden", 1, {}, {}},
      {"409 invalid_state", {Reply::of(409, "{\"code\":\"invalid_state\"}")}, "upload_expired", 1, {}, {}},
      {"409 EXPIRED", {Reply::of(409, "session EXPIRED")}, "upload_expired", 1, {}, {}},
      {"409 without a marker is an ordinary 4xx",
       {Reply::of(409, "{\"code\":\"expired\"}")},
       "Чанк 1/2: HTTP 409 {\"code\":\"expired\"}",
       1,
       {},
       {}},
      {"401 at once", {Reply::of(401, "whatever")}, "unauthorized", 1, {}, {}},
      {"401 on a retry of the second chunk",
       {Reply{}, Reply::of(502), Reply::of(401)},
       "unauthorized",
       3,
       {2s},
       {"[meeting] chunk 1 attempt 1 failed: HTTP 502 "}},
      {"503 and 302 are retried, then the chunk goes through",
       {Reply::of(503, "busy"), Reply::of(302)},
       nullptr,
       4,
       {2s, 4s},
       {"[meeting] chunk 0 attempt 1 failed: HTTP 503 busy",
        "[meeting] chunk 0 attempt 2 failed: HTTP 302 "}},
      {"an unreadable failure body counts as empty",
       {cutBody, cutBody, cutBody},
       "Чанк 1/2: HTTP 500 ",
       3,
       {2s, 4s},
       {"[meeting] chunk 0 attempt 1 failed: HTTP 500 ", "[meeting] chunk 0 attempt 2 failed: HTTP 500 ",
        "[meeting] chunk 0 attempt 3 failed: HTTP 500 "}},
  };
  const Bytes wav = wavOf(2 * kFloor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHttpServer caseServer;
    for (const Reply& r : c.replies) caseServer.enqueue(r);
    TestLog caseLog{"vocadra-meeting-case"};
    WavSlot caseSlot;
    caseSlot.wav = wav;
    std::vector<std::chrono::milliseconds> casePauses;
    RecordingSink caseSink;
    MeetingUpload caseUpload(caseSink, caseLog.log(), caseSlot.access(), makeCurlHttpClient,
                             [&](std::chrono::milliseconds d) { casePauses.push_back(d); });
    core::Dispatcher caseDispatcher(pool);
    caseUpload.addCommands(caseDispatcher);
    const core::CommandResult result = testing::callAndWait(
        caseDispatcher, "meeting_upload",
        Json{{"apiBase", caseServer.base()}, {"accessToken", "t"}, {"meetingId", "m"}, {"maxChunkSize", 0}});

    EXPECT_EQ(caseServer.requests().size(), c.requests);
    EXPECT_EQ(casePauses, c.pauses);
    EXPECT_EQ(caseLog.linesStartingWith("[meeting] chunk "), c.attemptLines);
    if (c.error) {
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.value, c.error);
      EXPECT_EQ(caseLog.lines().back(), std::string("[meeting] upload failed: ") + c.error);
      EXPECT_EQ(caseSlot.wav, wav);
    } else {
      EXPECT_TRUE(result.ok) << result.value;
      EXPECT_EQ(caseLog.lines().back(), "[meeting] upload complete");
      EXPECT_FALSE(caseSlot.wav.has_value());
    }
  }
}

TEST_F(MeetingUploadTest, ARequestThatCannotCompleteIsDescribedWithItsCausesAndFlags) {
  const Bytes wav = wavOf(100);
  const std::string url = server.base() + "/v1/meeting/m-1/chunk";
  Reply silent;
  silent.noAnswer = true;  // reads the whole request, then hangs up
  server.setHandler([&](const ReceivedRequest&) { return silent; });
  slot.wav = wav;
  core::CommandResult result = uploadNow();
  ASSERT_FALSE(result.ok);
  std::string error = result.value;
  const std::string prefix = "Чанк 1/1: error sending request for url (" + url + ") | caused by: ";
  EXPECT_TRUE(error.starts_with(prefix)) << error;
  EXPECT_TRUE(
      error.ends_with(" [connect=false timeout=false request=true body=false status=false decode=false]"))
      << error;
  const auto attempts = log.linesStartingWith("[meeting] chunk 0 attempt ");
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(attempts[2],
            "[meeting] chunk 0 attempt 3 failed: " + error.substr(std::string("Чанк 1/1: ").size()));
  EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{2s, 4s}));
  EXPECT_EQ(slot.wav, wav);

  server.stop();  // now nobody listens on the port
  result = uploadNow();
  ASSERT_FALSE(result.ok);
  error = result.value;
  EXPECT_TRUE(error.starts_with(prefix)) << error;
  EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
  EXPECT_TRUE(
      error.ends_with(" [connect=true timeout=false request=true body=false status=false decode=false]"))
      << error;
  EXPECT_EQ(slot.wav, wav);
}

TEST(MeetingUploadDescription, ListsCausesOutermostFirstThenTheFlags) {
  HttpError error;
  error.message = "error sending request for url (http://h/x)";
  error.causes = {"Connection timed out after 15001 milliseconds", "Operation timed out"};
  error.connect = true;
  error.timeout = true;
  error.request = true;
  EXPECT_EQ(
      describeUploadFailure(error),
      "error sending request for url (http://h/x) | caused by: Connection timed out after 15001 "
      "milliseconds | caused by: Operation timed out [connect=true timeout=true request=true body=false "
      "status=false decode=false]");
  HttpError bare;
  bare.message = "m";
  bare.body = bare.decode = bare.status = true;
  EXPECT_EQ(describeUploadFailure(bare),
            "m [connect=false timeout=false request=false body=true status=true decode=true]");
}

TEST_F(MeetingUploadTest, CancelDropsTheChunkInFlightAndTheRetryStillToCome) {
  // The cancel comes while chunk 2 (index 1) is on the server, which would take a minute to answer, or in
  // the pause before chunk 3 (index 2) is tried again.
  struct Case {
    const char* what;
    bool stuck;
    std::vector<int> chunks;
    std::size_t progressEvents;
  };
  const Case cases[] = {
      {"a chunk the server holds", true, {0, 1}, 1},
      {"the pause before a retry", false, {0, 1, 2}, 2},
  };
  const Bytes wav = wavOf(5 * kFloor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHttpServer caseServer;
    core::Dispatcher caseDispatcher(pool);
    RecordingSink caseSink;
    WavSlot caseSlot;
    caseSlot.wav = wav;
    MeetingUpload caseUpload(caseSink, log.log(), caseSlot.access(), makeCurlHttpClient,
                             [&](std::chrono::milliseconds) {
                               testing::callAndWait(caseDispatcher, "meeting_cancel_upload", Json::object());
                             });
    caseUpload.addCommands(caseDispatcher);
    std::chrono::steady_clock::time_point cancelledAt;
    caseServer.setHandler([&](const ReceivedRequest& r) {
      const int index = chunkIndexOf(r);
      if (c.stuck && index == 1) {
        cancelledAt = std::chrono::steady_clock::now();
        testing::callAndWait(caseDispatcher, "meeting_cancel_upload", Json::object());
        Reply held;
        held.delay = 60s;  // cut short when the server stops
        return held;
      }
      return index == 2 ? Reply::of(500, "no") : Reply{};
    });
    const core::CommandResult result = testing::callAndWait(
        caseDispatcher, "meeting_upload",
        Json{{"apiBase", caseServer.base()}, {"accessToken", "t"}, {"meetingId", "m"}, {"maxChunkSize", 0}});
    if (c.stuck) EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 10s) << "the chunk was waited for";
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "cancelled");
    std::vector<int> chunks;
    for (const auto& r : caseServer.requests()) chunks.push_back(chunkIndexOf(r));
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(caseSlot.wav, wav) << "the WAV is back for a retry or for saving";
    EXPECT_EQ(caseSink.events().size(), c.progressEvents);
  }
  EXPECT_EQ(log.linesStartingWith("[meeting] upload cancel requested").size(), 2u);

  // The flag left set by the last cancel does not reach the next upload.
  cancel();
  slot.wav = wav;
  const core::CommandResult retried = uploadNow();
  EXPECT_TRUE(retried.ok) << retried.value;
  EXPECT_EQ(retried.value, (Json{{"totalChunks", 5}}));
  EXPECT_FALSE(slot.wav.has_value());
}

TEST_F(MeetingUploadTest, ProgressKeepsComingWhileASlowChunkIsOnItsWay) {
  // One chunk of 10 MiB over an uplink of about 2.5 MB/s: seconds with nothing accepted yet.
  const Bytes wav = wavOf(kMaxUploadChunk);
  slot.wav = wav;
  server.setReadPace(128 * 1024, 50ms);
  std::vector<int> beforeTheAnswer;
  server.setHandler([&](const ReceivedRequest&) {
    beforeTheAnswer = progress();
    return Reply{};
  });
  const core::CommandResult result = uploadNow(kMaxUploadChunk);
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value, (Json{{"totalChunks", 1}}));
  ASSERT_FALSE(beforeTheAnswer.empty()) << "no progress while the chunk was on its way";
  EXPECT_TRUE(std::is_sorted(beforeTheAnswer.begin(), beforeTheAnswer.end()));
  EXPECT_EQ(std::adjacent_find(beforeTheAnswer.begin(), beforeTheAnswer.end()), beforeTheAnswer.end())
      << "each value once";
  EXPECT_LT(beforeTheAnswer.back(), 100) << "100 only once the service has the chunk";
  EXPECT_EQ(progress().back(), 100);
  EXPECT_EQ(progress().size(), beforeTheAnswer.size() + 1);
}

TEST_F(MeetingUploadTest, NothingToUploadOrNoClient) {
  core::CommandResult result = uploadNow();
  EXPECT_EQ(result.value, "no_recording");
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(slot.putBacks, 0) << "there was nothing to put back";

  const Bytes wav = wavOf(10);
  slot.wav = wav;
  result = testing::callAndWait(
      dispatcher, "meeting_upload",
      Json{{"apiBase", "x"}, {"accessToken", "t"}, {"meetingId", "m"}, {"maxChunkSize", -1}});
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.value.get<std::string>().find("`maxChunkSize`"), std::string::npos) << result.value;
  EXPECT_EQ(slot.wav, wav) << "an argument error takes nothing";

  factory = [](const HttpClientOptions&) -> HttpClientOrError { return std::string("no TLS backend"); };
  result = uploadNow();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "no TLS backend");
  EXPECT_EQ(slot.wav, wav);
  EXPECT_EQ(log.lines().back(), "[meeting] upload failed: no TLS backend");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vocadra::net
