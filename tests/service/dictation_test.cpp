#include "net/dictation_upload.h"

#include "core/task_pool.h"
#include "net/http_client.h"
#include "service_fixture.h"
#include "support/recording.h"

namespace vocadra::servicetest {
namespace {

std::vector<Event> dictate(const Service& s, const std::string& token, const std::string& wav) {
  const std::vector<Part> parts = {{"file", wav, "audio.wav", "audio/wav"}};
  const Response r =
      s.request("POST", "/v1/dictate", {}, Service::auth(token, {"Accept: text/event-stream"}), &parts);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.at("content-type").rfind("text/event-stream", 0), 0u);
  return parseEvents(r.body);
}

std::string joinedDeltas(const std::vector<Event>& events) {
  std::string text;
  for (const Event& e : events)
    if (e.name == "chunk") text += e.data["delta"].get<std::string>();
  return text;
}

TEST(ServiceDictation, StreamsStagesChunksAndTheCleanedText) {
  Service s;
  const std::string token = s.token();
  s.queue({"um so we need to ship the release uh tomorrow"});
  const auto events = dictate(s, token, toneWav(1.0, 48000));
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0].name, "status");
  EXPECT_EQ(events[0].data["stage"], "transcribing");
  EXPECT_EQ(events[1].name, "status");
  EXPECT_EQ(events[1].data["stage"], "cleaning");
  EXPECT_EQ(events.back().name, "done");
  const std::string text = events.back().data["text"];
  EXPECT_EQ(text, "So we need to ship the release tomorrow.");
  EXPECT_EQ(joinedDeltas(events), text);
  EXPECT_GE(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.name == "chunk"; }), 2);
  EXPECT_FALSE(events.back().data.contains("cleanupError"));
}

TEST(ServiceDictation, FollowsTheLanguageAndCleanupPreferences) {
  Service s;
  const std::string token = s.token();
  const Response patched =
      s.send("PATCH", "/v1/me/preferences", {{"transcribeLanguage", "en"}, {"cleanupEnabled", false}}, token);
  ASSERT_EQ(patched.status, 200) << patched.body;
  s.queue({"um raw words uh stay"});
  const auto events = dictate(s, token, toneWav(0.5));
  EXPECT_EQ(events.back().data["text"], "um raw words uh stay");
  EXPECT_EQ(s.get("/v1/test/engine").json()["lastLanguage"], "en");
}

TEST(ServiceDictation, AnEmptyQueueGivesAnEmptyText) {
  Service s;
  const auto events = dictate(s, s.token(), toneWav(0.5));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done");
  EXPECT_EQ(events.back().data["text"], "");
}

TEST(ServiceDictation, RefusesBadRequestsWithErrorBodies) {
  Service s;
  const std::string token = s.token();
  std::vector<Part> parts = {{"file", "not a wav at all", "audio.wav", "audio/wav"}};
  Response r = s.multipart("/v1/dictate", parts, token);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.code(), "invalid_audio");
  parts = {{"other", toneWav(0.2), "audio.wav", "audio/wav"}};
  r = s.multipart("/v1/dictate", parts, token);
  EXPECT_EQ(r.code(), "invalid_input");
  parts = {{"file", toneWav(0.2), "audio.wav", "audio/wav"}};
  r = s.multipart("/v1/dictate", parts, "bad-token");
  EXPECT_EQ(r.status, 401);
}

TEST(ServiceDictation, TheDailyQuotaAnswersQuotaExceeded) {
  Service s({"--daily-quota", "1"});
  const std::string token = s.token();
  dictate(s, token, toneWav(0.2));
  const std::vector<Part> parts = {{"file", toneWav(0.2), "audio.wav", "audio/wav"}};
  const Response r = s.multipart("/v1/dictate", parts, token);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.code(), "quota_exceeded");
}

// The backend's own dictation client against the service: what the page would receive.
TEST(ServiceDictation, TheAppsDictationClientGetsTheStreamedEvents) {
  Service s({"--sse-piece", "7"});
  const std::string token = s.token();
  s.queue({"привет мир это проверка диктовки"});
  const std::string wav = toneWav(0.5, 44100);
  testing::RecordingSink sink;
  testing::TestLog log{"vocadra-service-dictate"};
  net::DictationUpload upload(
      sink, log.log(),
      [&] {
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(wav.begin(), wav.end()));
      },
      net::makeCurlHttpClient);
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  upload.addCommands(dispatcher);
  const auto result = testing::callAndWait(
      dispatcher, "dictate", vocadra::Json{{"apiBase", s.base()}, {"accessToken", token}, {"hwHash", "hw"}});
  EXPECT_TRUE(result.ok);
  const auto events = sink.events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().first, "dictate:status");
  EXPECT_EQ(events.back().first, "dictate:done");
  EXPECT_EQ(events.back().second["text"], "Привет мир это проверка диктовки.");
  std::string joined;
  for (const auto& [name, payload] : events)
    if (name == "dictate:chunk") joined += payload["delta"].get<std::string>();
  EXPECT_EQ(joined, "Привет мир это проверка диктовки.");

  // An expired or unknown token: the client's "unauthorized".
  testing::RecordingSink sink2;
  net::DictationUpload upload2(
      sink2, log.log(),
      [&] {
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(wav.begin(), wav.end()));
      },
      net::makeCurlHttpClient);
  core::Dispatcher dispatcher2(pool);
  upload2.addCommands(dispatcher2);
  testing::callAndWait(dispatcher2, "dictate",
                       vocadra::Json{{"apiBase", s.base()}, {"accessToken", "nope"}, {"hwHash", "hw"}});
  ASSERT_EQ(sink2.events().size(), 1u);
  EXPECT_EQ(sink2.events()[0].second["code"], "unauthorized");
}

// A service that stops (SIGSTOP: the port still takes connections, nothing answers) must not leave the
// dictation waiting: after the idle limit the page gets the network error, as for a service that is gone.
TEST(ServiceDictation, TheAppsDictationClientGivesUpOnAStoppedServiceAfterTheIdleLimit) {
  Service s;
  const std::string token = s.token();
  s.queue({"never transcribed"});
  const std::string wav = toneWav(0.5, 44100);
  testing::RecordingSink sink;
  testing::TestLog log{"vocadra-service-dictate-stopped"};
  net::DictationUpload upload(
      sink, log.log(),
      [&] {
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(wav.begin(), wav.end()));
      },
      net::makeCurlHttpClient, std::chrono::seconds(1));
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  upload.addCommands(dispatcher);

  ASSERT_EQ(kill(s.pid(), SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  const auto result = testing::callAndWait(
      dispatcher, "dictate", vocadra::Json{{"apiBase", s.base()}, {"accessToken", token}, {"hwHash", "hw"}});
  const auto took = std::chrono::steady_clock::now() - started;
  kill(s.pid(), SIGCONT);

  EXPECT_TRUE(result.ok) << result.value;
  EXPECT_LT(took, std::chrono::seconds(15));
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "dictate:error");
  EXPECT_EQ(events[0].second["code"], "network");
  EXPECT_EQ(log.linesStartingWith("[dictate] error network: ").size(), 1u);

  // Running again, the service serves the next dictation as usual.
  s.queue({"after the pause"});
  testing::RecordingSink after;
  net::DictationUpload again(
      after, log.log(),
      [&] {
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(wav.begin(), wav.end()));
      },
      net::makeCurlHttpClient, std::chrono::seconds(1));
  core::Dispatcher againDispatcher(pool);
  again.addCommands(againDispatcher);
  testing::callAndWait(againDispatcher, "dictate",
                       vocadra::Json{{"apiBase", s.base()}, {"accessToken", token}, {"hwHash", "hw"}});
  ASSERT_FALSE(after.events().empty());
  EXPECT_EQ(after.events().back().first, "dictate:done");
}

}  // namespace
}  // namespace vocadra::servicetest
