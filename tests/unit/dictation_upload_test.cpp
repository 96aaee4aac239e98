#include "net/dictation_upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "audio/kept_dictations.h"
#include "support/http_server.h"
#include "support/recording.h"

namespace vocadra::net {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::Reply;
using testing::TestHttpServer;
using testing::TestLog;
using Events = std::vector<std::pair<std::string, Json>>;

std::vector<std::uint8_t> sampleWav() {
  // Not a real recording: bytes that would show any truncation or re-encoding, CR LF and NUL included.
  std::vector<std::uint8_t> bytes = {'R', 'I', 'F', 'F', '\r', '\n', '-', '-', 0, 0xFF};
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  return bytes;
}

Reply stream(std::string body, std::vector<std::size_t> cuts = {}) {
  Reply r;
  r.contentType = "text/event-stream";
  r.body = std::move(body);
  r.cuts = std::move(cuts);
  return r;
}

class DictationUploadTest : public ::testing::Test {
 protected:
  void SetUp() override { upload.addCommands(dispatcher); }

  core::CommandResult dictate(const std::string& apiBase, const std::string& hwHash = "hw-1") {
    return testing::callAndWait(dispatcher, "dictate",
                                Json{{"apiBase", apiBase}, {"accessToken", "tok-1"}, {"hwHash", hwHash}});
  }
  core::CommandResult dictate() { return dictate(server.base()); }

  TestHttpServer server;
  RecordingSink sink;
  TestLog log{"vocadra-dictate"};
  std::optional<std::vector<std::uint8_t>> wav = sampleWav();
  std::atomic<int> copies{0};
  HttpClientFactory factory = makeCurlHttpClient;
  testing::TempFolder keptFolder{"vocadra-dictate-kept"};
  audio::KeptDictations kept{log.log(), keptFolder / "kept", [this] { return wav; }};
  DictationUpload upload{
      sink,
      log.log(),
      [this] {
        ++copies;
        return wav;
      },
      [this](const HttpClientOptions& o) { return factory(o); },
      kDictationIdleTimeout,
      {[this](const std::string& account, const std::string& id) { return kept.recording(account, id); },
       [this](const std::string& account, const std::string& message, const Json& settings,
              std::span<const std::uint8_t> bytes) -> std::optional<std::string> {
         auto done = kept.keep(account, message, settings, bytes);
         if (auto* error = std::get_if<std::string>(&done)) return *error;
         return std::nullopt;
       }}};
  core::TaskPool pool;
  core::Dispatcher dispatcher{pool};
};

TEST_F(DictationUploadTest, SendsTheRecordingAsTheOneFilePartWithTheThreeHeadersInOrder) {
  HttpClientOptions asked;
  factory = [&](const HttpClientOptions& o) {
    asked = o;
    return makeCurlHttpClient(o);
  };
  server.enqueue(stream("event: done\ndata: {\"text\":\"Привет\"}\n\n"));
  const core::CommandResult result = dictate();
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value, nullptr);
  EXPECT_EQ(asked.connectTimeout, std::chrono::seconds(15));
  EXPECT_EQ(asked.requestTimeout.count(), 0) << "the answer may take as long as the service works";

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/dictate");
  std::vector<std::pair<std::string, std::string>> ours;  // all but what HTTP itself needs
  for (const auto& [name, value] : r.headers)
    if (name != "Host" && name != "Content-Length" && name != "Content-Type") ours.emplace_back(name, value);
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                      {"Authorization", "Bearer tok-1"}, {"X-Hw", "hw-1"}, {"Accept", "text/event-stream"}}));
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].name, "file");
  EXPECT_EQ(r.parts[0].fileName, "audio.wav");
  EXPECT_EQ(r.parts[0].contentType, "audio/wav");
  EXPECT_EQ(r.parts[0].content, std::string(wav->begin(), wav->end()));

  EXPECT_EQ(sink.events(), (Events{{"dictate:done", {{"text", "Привет"}}}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[dictate] uploading 5010 bytes"}));
}

TEST_F(DictationUploadTest, RelaysTheStreamedEventsInOrder) {
  const std::string twoChunks =
      "event: chunk\ndata: {\"delta\":\"При\"}\n\nevent: chunk\ndata: {\"delta\":\"вет\"}\n\n";
  const std::size_t insideLetter = twoChunks.find("При") + 1;  // between the two bytes of "П"
  struct Case {
    const char* what;
    Reply reply;
    Events events;
  };
  const Case cases[] = {
      {"two chunks in three pieces, cut inside letters",
       stream(twoChunks, {insideLetter, twoChunks.find("вет") + 3}),
       {{"dictate:chunk", {{"delta", "При"}}}, {"dictate:chunk", {{"delta", "вет"}}}}},
      {"all four kinds, the others dropped",
       stream("event: status\ndata: {\"stage\":\"cleaning\"}\n\n"
              "data: {\"delta\":\"no name\"}\n\n"
              "event: ping\ndata: 1\n\n"
              "event: chunk\ndata: {\"delta\":\"a\"}\n\n"
              "event: error\ndata: {\"code\":\"quota_exceeded\",\"message\":\"m\"}\n\n"
              "event: done\ndata: {\"text\":\"a\",\"cleanupError\":true}\n\n"),
       {{"dictate:status", {{"stage", "cleaning"}}},
        {"dictate:chunk", {{"delta", "a"}}},
        {"dictate:error", {{"code", "quota_exceeded"}, {"message", "m"}}},
        {"dictate:done", {{"text", "a"}, {"cleanupError", true}}}}},
      {"trimmed name, data without JSON, no data",
       stream("event:  status  \ndata:uploading\n\nevent: status\n\n"),
       {{"dictate:status", "uploading"}, {"dictate:status", ""}}},
      {"CR LF CR LF separators forward nothing; the unfinished end is dropped",
       stream("event: chunk\r\ndata: {\"delta\":\"a\"}\r\n\r\nevent: done\r\ndata: {}\r\n\r\n"),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.enqueue(c.reply);
    const std::size_t before = sink.events().size();
    const core::CommandResult result = dictate();
    EXPECT_TRUE(result.ok) << result.value;
    const auto events = sink.events();
    EXPECT_EQ(Events(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()), c.events);
  }
  EXPECT_TRUE(log.linesStartingWith("[dictate] error").empty()) << "server error events are not logged";
}

TEST_F(DictationUploadTest, FailedStatusesBecomeErrorEvents) {
  struct Case {
    Reply reply;
    const char* code;
    const char* message;
  };
  // Hung up on after a complete JSON object; the rest never came, so the body counts as unreadable.
  const std::string json = "{\"code\":\"c\",\"message\":\"m\"}";
  Reply dropped = Reply::of(500, json + std::string(100, ' '));
  dropped.dropAfter = json.size();
  const Case cases[] = {
      {Reply::of(500, "{\"code\":\"quota_exceeded\",\"message\":\"Лимит\",\"details\":{}}"), "quota_exceeded",
       "Лимит"},
      {Reply::of(500, "{\"message\":\"Сломалось\"}"), "http_error", "Сломалось"},
      {Reply::of(500, "{\"code\":\"c\"}"), "c", "Ошибка сервера"},
      {Reply::of(500, "{\"code\":7,\"message\":null}"), "http_error", "Ошибка сервера"},
      {Reply::of(500, "[\"code\"]"), "http_error", "Ошибка сервера"},
      {Reply::of(503, "<html><body>Service Unavailable</body></html>"), "http_error", "HTTP 503"},
      {Reply::of(404), "http_error", "HTTP 404"},
      {dropped, "http_error", "HTTP 500"},  // a body that could not be read counts as no JSON
      {Reply::of(401, "{\"code\":\"token_expired\",\"message\":\"x\"}"), "unauthorized", "Сессия истекла"},
  };
  for (const Case& c : cases) server.enqueue(c.reply);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    const std::size_t before = sink.events().size();
    const core::CommandResult result = dictate();
    EXPECT_TRUE(result.ok) << "every failure after the request is an event; the command returns null";
    const auto events = sink.events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back(),
              (std::pair<std::string, Json>{"dictate:error", {{"code", c.code}, {"message", c.message}}}));
    EXPECT_EQ(log.lines().back(), std::string("[dictate] error ") + c.code + ": " + c.message);
  }
}

TEST_F(DictationUploadTest, TransportFailuresAreNetworkOrStreamErrors) {
  // Sent, then hung up on after one whole event and half of the next.
  const std::string body =
      "event: chunk\ndata: {\"delta\":\"a\"}\n\nevent: chunk\ndata: {\"delta\":\"b\"}\n\n";
  Reply cut = stream(body);
  cut.dropAfter = body.size() - 10;
  server.enqueue(cut);
  EXPECT_TRUE(dictate().ok);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (std::pair<std::string, Json>{"dictate:chunk", {{"delta", "a"}}}));
  EXPECT_EQ(events[1].first, "dictate:error");
  EXPECT_EQ(events[1].second["code"], "stream");
  EXPECT_FALSE(events[1].second["message"].get<std::string>().empty());

  // A header value that would smuggle in a header of its own: nothing leaves.
  EXPECT_TRUE(dictate(server.base(), "hw\r\nX-Evil: 1").ok);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(sink.events().back().second["code"], "network");

  // Nobody listening.
  TestHttpServer gone;
  const std::string deadBase = gone.base();
  gone.stop();
  EXPECT_TRUE(dictate(deadBase).ok);
  events = sink.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].second["code"], "network");
  const std::string message = events[3].second["message"];
  EXPECT_NE(message.find(deadBase), std::string::npos) << message;
  EXPECT_EQ(log.lines().back(), "[dictate] error network: " + message);
}

TEST_F(DictationUploadTest, AStreamThatFallsSilentEndsInTheStreamErrorAfterTheIdleTimeout) {
  // The service answers 200 and then sends nothing more while keeping the connection open.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  Reply stalled = stream("event: done\ndata: {\"text\":\"late\"}\n\n");
  stalled.beforeBody = [&] {
    std::unique_lock lock(m);
    cv.wait_for(lock, 60s, [&] { return release; });
  };
  server.enqueue(stalled);
  DictationUpload quick{sink, log.log(), [this] { return wav; }, makeCurlHttpClient, 500ms};
  core::Dispatcher quickDispatcher{pool};
  quick.addCommands(quickDispatcher);
  const auto started = std::chrono::steady_clock::now();
  const core::CommandResult result = testing::callAndWait(
      quickDispatcher, "dictate", Json{{"apiBase", server.base()}, {"accessToken", "t"}, {"hwHash", "h"}});
  const auto took = std::chrono::steady_clock::now() - started;
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();

  EXPECT_TRUE(result.ok) << result.value;
  EXPECT_LT(took, 10s) << "the silence was waited out";
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "dictate:error");
  EXPECT_EQ(events[0].second.value("code", ""), "stream");
  const std::string message = events[0].second.value("message", "");
  EXPECT_NE(message.find("no data sent or received for 500 ms"), std::string::npos) << message;
  EXPECT_EQ(log.lines().back(), "[dictate] error stream: " + message);
}

TEST_F(DictationUploadTest, DictateCancelDropsTheRunningRequestsAndTheirCallsFailWithCancelled) {
  EXPECT_EQ(testing::callAndWait(dispatcher, "dictate_cancel", Json::object()).value, nullptr)
      << "nothing to cancel is no error";

  // The service takes both requests and answers neither.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  server.setHandler([&](const testing::ReceivedRequest&) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    Reply held = stream("event: done\ndata: {\"text\":\"late\"}\n\n");
    held.delay = 60s;  // cut short when the server stops
    return held;
  });
  const Json args{{"apiBase", server.base()}, {"accessToken", "t"}, {"hwHash", "h"}};
  std::vector<std::future<core::CommandResult>> answers;
  for (int i = 0; i < 2; ++i) {
    auto answer = std::make_shared<std::promise<core::CommandResult>>();
    answers.push_back(answer->get_future());
    dispatcher.call("dictate", args, [answer](core::CommandResult r) { answer->set_value(std::move(r)); });
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return arrived == 2; }));
  }
  const auto cancelledAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::callAndWait(dispatcher, "dictate_cancel", Json::object()).ok);
  for (auto& answer : answers) {
    answer.wait_for(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 10s) << "the request went on after the cancel";
    const core::CommandResult result = answer.get();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "cancelled");
  }
  EXPECT_TRUE(sink.events().empty()) << "a cancelled dictation says nothing more to the pages";
  EXPECT_EQ(log.linesStartingWith("[dictate] cancel").size(), 3u) << "the request and each cancelled call";

  // The next dictation is not touched by the cancel before it.
  server.setHandler([](const testing::ReceivedRequest&) { return stream("event: done\ndata: {}\n\n"); });
  EXPECT_TRUE(dictate().ok);
  EXPECT_EQ(sink.events().size(), 1u);
}

TEST_F(DictationUploadTest, WithoutARecordingFailsWithNoAudioAndSendsNothing) {
  wav.reset();
  const core::CommandResult result = dictate();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "no_audio");
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(DictationUploadTest, ArgumentAndClientFailuresRejectTheCall) {
  const core::CommandResult missing =
      testing::callAndWait(dispatcher, "dictate", Json{{"apiBase", server.base()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("`accessToken`"), std::string::npos) << missing.value;
  EXPECT_EQ(copies, 0) << "nothing runs on an argument error";

  factory = [](const HttpClientOptions&) -> HttpClientOrError { return std::string("no TLS backend"); };
  const core::CommandResult noClient = dictate();
  EXPECT_FALSE(noClient.ok);
  EXPECT_EQ(noClient.value, "no TLS backend");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(DictationUploadTest, OverlappingCallsEachSendTheRecordingAndGetTheirOwnAnswer) {
  // The server holds the first answer until the second request has arrived, so both calls are in flight.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  server.setHandler([&](const testing::ReceivedRequest&) {
    std::unique_lock lock(m);
    const int mine = ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return arrived == 2; });
    return stream("event: done\ndata: {\"text\":\"" + std::to_string(mine) + "\"}\n\n");
  });
  const Json args{{"apiBase", server.base()}, {"accessToken", "t"}, {"hwHash", "h"}};
  std::promise<core::CommandResult> first, second;
  dispatcher.call("dictate", args, [&](core::CommandResult r) { first.set_value(std::move(r)); });
  dispatcher.call("dictate", args, [&](core::CommandResult r) { second.set_value(std::move(r)); });
  EXPECT_TRUE(first.get_future().get().ok);
  EXPECT_TRUE(second.get_future().get().ok);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].parts.at(0).content, requests[1].parts.at(0).content);
  EXPECT_EQ(copies, 2);
  ASSERT_TRUE(wav.has_value()) << "the recording stays for a retry";
  auto events = sink.events();
  std::sort(events.begin(), events.end(),
            [](const auto& a, const auto& b) { return a.second.dump() < b.second.dump(); });
  EXPECT_EQ(events, (Events{{"dictate:done", {{"text", "1"}}}, {"dictate:done", {{"text", "2"}}}}));
}

TEST_F(DictationUploadTest, AKeptDictationIsSentInsteadOfTheLastRecordingByteForByte) {
  std::vector<std::uint8_t> keptBytes = sampleWav();
  std::reverse(keptBytes.begin(), keptBytes.end());
  keptBytes.resize(3001);
  const auto keptOne = kept.keep("acc-1", "Нет сети", Json::object(), keptBytes);
  const std::string id = std::get<audio::KeptDictation>(keptOne).id;
  server.enqueue(stream("event: done\ndata: {\"text\":\"Снова\"}\n\n"));
  const core::CommandResult result = testing::callAndWait(dispatcher, "dictate",
                                                          Json{{"apiBase", server.base()},
                                                               {"accessToken", "tok-1"},
                                                               {"hwHash", "hw-1"},
                                                               {"keptId", id},
                                                               {"account", "acc-1"}});
  ASSERT_TRUE(result.ok) << result.value;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].parts.size(), 1u);
  EXPECT_EQ(requests[0].parts[0].content, std::string(keptBytes.begin(), keptBytes.end()));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(copies, 0) << "the last recording is not touched";
  EXPECT_EQ(sink.events(), (Events{{"dictate:done", {{"text", "Снова"}}}}));
  EXPECT_EQ(log.linesStartingWith("[dictate]"),
            std::vector<std::string>{"[dictate] uploading 3001 bytes of kept dictation " + id});
  EXPECT_TRUE(kept.recording("acc-1", id)) << "sending does not take it away; the page deletes it";
}

TEST_F(DictationUploadTest, AKeptIdTheAccountDoesNotHaveFailsBeforeAnyRequest) {
  const std::string id = std::get<audio::KeptDictation>(kept.keep("acc-1", "m", Json::object(), *wav)).id;
  const std::pair<std::string, std::string> refused[] = {
      {"acc-2", id},
      {"acc-1", "00000000-0000-4000-8000-000000000000"},
      {"acc-1", "../kept/" + id},
      {"acc-1", ""},
  };
  for (const auto& [account, keptId] : refused) {
    SCOPED_TRACE(account + " " + keptId);
    const core::CommandResult r = testing::callAndWait(dispatcher, "dictate",
                                                       Json{{"apiBase", server.base()},
                                                            {"accessToken", "t"},
                                                            {"hwHash", "h"},
                                                            {"keptId", keptId},
                                                            {"account", account}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "not_found");
  }
  const core::CommandResult noAccount = testing::callAndWait(
      dispatcher, "dictate",
      Json{{"apiBase", server.base()}, {"accessToken", "t"}, {"hwHash", "h"}, {"keptId", id}});
  EXPECT_FALSE(noAccount.ok);
  EXPECT_NE(noAccount.value.get<std::string>().find("`account`"), std::string::npos) << noAccount.value;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(copies, 0);
  EXPECT_TRUE(log.linesStartingWith("[dictate]").empty());
}

TEST_F(DictationUploadTest, QuittingWhileSendingKeepsTheRecordingsOfTheAccountsThatSentThem) {
  const std::string earlier =
      std::get<audio::KeptDictation>(kept.keep("acc-1", "Нет сети", Json::object(), sampleWav())).id;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  server.setHandler([&](const testing::ReceivedRequest&) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    Reply held = stream("event: done\ndata: {\"text\":\"late\"}\n\n");
    held.delay = 60s;  // cut short when the server stops
    return held;
  });
  const Json base{{"apiBase", server.base()}, {"accessToken", "t"}, {"hwHash", "h"}};
  const Json settings{{"language", "ru"}, {"cleanup", false}};
  Json withAccount = base, again = base;
  withAccount["account"] = "acc-1";
  withAccount["settings"] = settings;
  again["keptId"] = earlier;
  again["account"] = "acc-1";
  std::vector<std::future<core::CommandResult>> answers;
  for (const Json& args : {withAccount, base, again}) {
    auto answer = std::make_shared<std::promise<core::CommandResult>>();
    answers.push_back(answer->get_future());
    dispatcher.call("dictate", args, [answer](core::CommandResult r) { answer->set_value(std::move(r)); });
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return arrived == 3; }));
  }
  wav = std::vector<std::uint8_t>{'o', 't', 'h', 'e',
                                  'r'};  // a new recording since then must not be what is kept

  EXPECT_EQ(upload.keepUnsentAtQuit(), 1u) << "only the ordinary dictation that named its account";
  EXPECT_EQ(upload.keepUnsentAtQuit(), 0u) << "kept once";
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the request went on after quitting";
    EXPECT_EQ(answer.get().value, "cancelled");
  }
  const std::vector<audio::KeptDictation> list = kept.list("acc-1");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, earlier);
  EXPECT_EQ(list[1].message, "Приложение закрыто во время отправки");
  EXPECT_EQ(list[1].settings, settings);
  EXPECT_EQ(kept.recording("acc-1", list[1].id), sampleWav());
  EXPECT_TRUE(sink.events().empty());

  // A cancel from the page keeps nothing by itself.
  std::promise<core::CommandResult> cancelled;
  {
    std::lock_guard lock(m);
    arrived = 0;
  }
  dispatcher.call("dictate", withAccount, [&](core::CommandResult r) { cancelled.set_value(std::move(r)); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return arrived == 1; }));
  }
  EXPECT_TRUE(testing::callAndWait(dispatcher, "dictate_cancel", Json::object()).ok);
  EXPECT_EQ(cancelled.get_future().get().value, "cancelled");
  EXPECT_EQ(upload.keepUnsentAtQuit(), 0u);
  EXPECT_EQ(kept.list("acc-1").size(), 2u);
}

}  // namespace
}  // namespace vocadra::net
