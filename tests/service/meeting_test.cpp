#include <cmath>

#include "audio/meeting_recorder.h"
#include "core/task_pool.h"
#include "net/http_client.h"
#include "net/meeting_upload.h"
#include "service_fixture.h"
#include "support/recording.h"

namespace vocadra::servicetest {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<float> tone(double seconds, std::uint32_t rate, double hz) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
  return out;
}

// A call as the meeting recorder writes it: microphone left (48 kHz device), system audio right (44.1 kHz).
Bytes stereoCallWav(double seconds) {
  const std::vector<float> mic = tone(seconds, 48000, 220);
  const std::vector<float> system = tone(seconds, 44100, 330);
  return std::get<Bytes>(audio::encodeMeetingWavFromFloat(mic, 48000, &system, 44100));
}

Bytes monoWav(double seconds) {
  const std::vector<float> mic = tone(seconds, 48000, 220);
  return std::get<Bytes>(audio::encodeMeetingWavFromFloat(mic, 48000, nullptr, 0));
}

// Uploads a WAV with the backend's own chunk uploader and returns its result.
core::CommandResult uploadWithClient(const Service& s, const std::string& token, const std::string& id,
                                     Bytes wav, std::uint64_t maxChunkSize,
                                     std::vector<int>* progress = nullptr) {
  testing::RecordingSink sink;
  testing::TestLog log{"vocadra-service-upload"};
  std::optional<Bytes> slot = std::move(wav);
  net::MeetingUpload upload(
      sink, log.log(),
      {[&] { return std::exchange(slot, std::nullopt); }, [&](Bytes w) { slot = std::move(w); }},
      net::makeCurlHttpClient, [](std::chrono::milliseconds) {});
  core::TaskPool pool;
  core::Dispatcher dispatcher(pool);
  upload.addCommands(dispatcher);
  auto result = testing::callAndWait(
      dispatcher, "meeting_upload",
      vocadra::Json{
          {"apiBase", s.base()}, {"accessToken", token}, {"meetingId", id}, {"maxChunkSize", maxChunkSize}});
  if (progress)
    for (const auto& [name, payload] : sink.events()) progress->push_back(payload["progress"].get<int>());
  return result;
}

Json initiate(const Service& s, const std::string& token, const std::string& source,
              Json extra = Json::object()) {
  extra["source"] = source;
  extra["timezone"] = "Europe/Moscow";
  const Response r = s.request("POST", "/v1/meeting/initiate", extra.dump(),
                               Service::auth(token, {"Content-Type: application/json", "X-Hw: hw-1"}));
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

Json waitFinal(const Service& s, const std::string& token, const std::string& id) {
  Json status;
  for (int i = 0; i < 300; ++i) {
    status = s.get("/v1/meeting/" + id + "/status", token).json();
    const std::string st = status.value("status", "");
    if (st == "DONE" || st == "FAILED" || st == "EXPIRED") return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "meeting " << id << " did not finish: " << status.dump();
  return status;
}

// initiate, upload with the client, finalize; returns the meeting id.
std::string recordMeeting(const Service& s, const std::string& token, const std::string& source, Bytes wav,
                          Json extra = Json::object()) {
  const Json created = initiate(s, token, source, extra);
  const std::string id = created["meetingId"];
  const auto uploaded = uploadWithClient(s, token, id, wav, created["maxChunkSize"].get<std::uint64_t>());
  EXPECT_TRUE(uploaded.ok) << uploaded.value.dump();
  const Response fin = s.post("/v1/meeting/" + id + "/finalize",
                              {{"totalChunks", uploaded.value["totalChunks"]},
                               {"durationSec", 3},
                               {"fileSize", wav.size()},
                               {"channelLayout", "stereo"}},
                              token);
  EXPECT_EQ(fin.status, 200) << fin.body;
  EXPECT_TRUE(fin.json()["estimatedReadyAt"].is_string());
  return id;
}

TEST(ServiceMeetings, AStereoCallBecomesARecordWithBothSpeakers) {
  Service s;
  const std::string token = s.token();
  // Left channel first, then right: each channel is one transcript of the scripted engine.
  s.queue({{{"segments",
             {{{"start", 0.5}, {"text", "Hello, thanks for joining."}},
              {{"start", 4.0}, {"text", "We need to send the budget report by Friday."}}}}},
           {{"segments",
             {{{"start", 2.0}, {"text", "Happy to be here, the budget looks fine."}},
              {{"start", 6.0}, {"text", "I will check the report numbers tomorrow."}}}}}});
  const std::string id = recordMeeting(s, token, "CALL", stereoCallWav(3.0));
  const Json status = waitFinal(s, token, id);
  ASSERT_EQ(status["status"], "DONE") << status.dump() << s.log();
  EXPECT_EQ(status["progress"], 100);
  EXPECT_EQ(status["detectedSpeakers"], 2);
  EXPECT_TRUE(status["title"].is_string());

  const Response detail = s.get("/v1/meeting/" + id, token);
  ASSERT_EQ(detail.status, 200) << detail.body;
  const Json d = detail.json();
  EXPECT_EQ(d["id"], id);
  EXPECT_EQ(d["source"], "CALL");
  EXPECT_EQ(d["title"], "Hello, thanks for joining");
  const Json speakers = d["transcript"]["speakers"];
  ASSERT_EQ(speakers.size(), 2u);
  EXPECT_EQ(speakers[0]["channelHint"], "user");
  EXPECT_EQ(speakers[1]["channelHint"], "system");
  const Json segments = d["transcript"]["segments"];
  ASSERT_EQ(segments.size(), 4u);
  std::vector<std::string> order;
  for (const Json& seg : segments)
    order.push_back(seg["speakerId"].get<std::string>() + "@" +
                    std::to_string(seg["startSeconds"].get<double>()).substr(0, 3));
  EXPECT_EQ(order, (std::vector<std::string>{"S1@0.5", "S2@2.0", "S1@4.0", "S2@6.0"}));
  EXPECT_EQ(segments[0]["speakerId"], speakers[0]["id"]);
  EXPECT_FALSE(d["summary"]["text"].get<std::string>().empty());
  EXPECT_FALSE(d["summary"]["keyPoints"].empty());
  ASSERT_GE(d["summary"]["tasks"].size(), 2u);
  const Json task = d["summary"]["tasks"][0];
  EXPECT_EQ(task["description"], "We need to send the budget report by Friday.");
  EXPECT_EQ(task["ownerHint"], "Вы");
  EXPECT_TRUE(task["dueOn"].is_string());
  EXPECT_GE(task["confidence"].get<double>(), 0.6);
  EXPECT_NE(d["verboseText"].get<std::string>().find("**Собеседник:**"), std::string::npos);

  // The audio is gone once processed.
  EXPECT_FALSE(fs::exists(s.dataDir() / "audio" / id));

  // Acknowledged: the content is deleted, the status stays.
  EXPECT_EQ(s.post("/v1/meeting/" + id + "/ack", Json::object(), token).status, 200);
  const Response expired = s.get("/v1/meeting/" + id, token);
  EXPECT_EQ(expired.status, 410);
  EXPECT_EQ(expired.code(), "content_expired");
  EXPECT_EQ(s.get("/v1/meeting/" + id + "/status", token).json()["status"], "DONE");
}

TEST(ServiceMeetings, SilenceFromTheEngineFailsWithNoSpeech) {
  Service s;
  const std::string token = s.token();
  const std::string id = recordMeeting(s, token, "IN_PERSON", monoWav(1.0));
  const Json status = waitFinal(s, token, id);
  EXPECT_EQ(status["status"], "FAILED");
  EXPECT_EQ(status["error"], "no_speech");
}

TEST(ServiceMeetings, AMonoNoteKeepsItsDateAndCanBeMoved) {
  Service s;
  const std::string token = s.token();
  s.queue({"Купить молоко завтра. Нужно позвонить врачу в пятницу."});
  const std::string id = recordMeeting(s, token, "VOICE_NOTE", monoWav(1.0), {{"noteDate", "2026-03-01"}});
  ASSERT_EQ(waitFinal(s, token, id)["status"], "DONE");
  Json d = s.get("/v1/meeting/" + id, token).json();
  EXPECT_EQ(d["noteDate"], "2026-03-01");
  EXPECT_EQ(d["detectedSpeakers"], 1);
  EXPECT_EQ(d["transcript"]["speakers"].size(), 1u);
  EXPECT_FALSE(d["verboseText"].get<std::string>().empty());
  const Response moved = s.send("PATCH", "/v1/meeting/" + id, {{"noteDate", "2026-03-05"}}, token);
  EXPECT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json()["noteDate"], "2026-03-05");
  EXPECT_EQ(s.send("PATCH", "/v1/meeting/" + id, {{"noteDate", "2026-02-30"}}, token).code(),
            "invalid_input");
}

TEST(ServiceMeetings, MovingANoteChecksTheDayAndTheOwner) {
  Service s;
  const std::string token = s.token();
  const std::string id = initiate(s, token, "VOICE_NOTE", {{"noteDate", "2026-03-01"}})["meetingId"];
  const std::string path = "/v1/meeting/" + id;
  struct Case {
    std::string name;
    Json body;
    std::string field;
  };
  for (const Case& c :
       std::vector<Case>{{"nothing to change", Json::object(), "noteDate"},
                         {"null date", {{"noteDate", nullptr}}, "noteDate"},
                         {"not a text", {{"noteDate", 20260305}}, "noteDate"},
                         {"one-digit month", {{"noteDate", "2026-3-05"}}, "noteDate"},
                         {"space for a digit", {{"noteDate", "2026-03- 5"}}, "noteDate"},
                         {"signed day", {{"noteDate", "2026-03-+5"}}, "noteDate"},
                         {"29 February of a common year", {{"noteDate", "2027-02-29"}}, "noteDate"},
                         {"blank title", {{"title", "  "}}, "title"}}) {
    SCOPED_TRACE(c.name);
    const Response r = s.send("PATCH", path, c.body, token);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.code(), "invalid_input");
    EXPECT_EQ(r.json()["details"]["field"], c.field);
  }
  const std::string stranger = s.token("stranger@example.com");
  EXPECT_EQ(s.send("PATCH", path, {{"noteDate", "2026-03-09"}}, stranger).code(), "not_found");
  EXPECT_EQ(s.send("PATCH", "/v1/meeting/mt_missing", {{"noteDate", "2026-03-09"}}, token).code(),
            "not_found");
  Json listed = s.get("/v1/meeting?source=VOICE_NOTE", token).json()["meetings"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["noteDate"], "2026-03-01") << "refusals leave the day alone";

  const Response moved = s.send("PATCH", path, {{"noteDate", "2028-02-29"}}, token);
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json()["noteDate"], "2028-02-29");
  listed = s.get("/v1/meeting?source=VOICE_NOTE", token).json()["meetings"];
  EXPECT_EQ(listed[0]["noteDate"], "2028-02-29");
}

TEST(ServiceMeetings, ListPagesNewestFirstBySource) {
  Service s;
  const std::string token = s.token();
  std::vector<std::string> calls;
  for (int i = 0; i < 5; ++i) calls.push_back(initiate(s, token, "CALL")["meetingId"]);
  initiate(s, token, "IN_PERSON");
  std::vector<std::string> seen;
  std::string cursor;
  for (int page = 0; page < 5; ++page) {
    const Response r =
        s.get("/v1/meeting?source=CALL&limit=2" + (cursor.empty() ? "" : "&cursor=" + cursor), token);
    ASSERT_EQ(r.status, 200) << r.body;
    const Json j = r.json();
    for (const Json& m : j["meetings"]) {
      EXPECT_EQ(m["source"], "CALL");
      EXPECT_EQ(m["status"], "UPLOADING");
      seen.push_back(m["id"]);
    }
    if (j["nextCursor"].is_null()) break;
    cursor = j["nextCursor"];
  }
  EXPECT_EQ(seen, (std::vector<std::string>{calls[4], calls[3], calls[2], calls[1], calls[0]}));
  EXPECT_EQ(s.get("/v1/meeting?limit=0", token).code(), "invalid_input");
  EXPECT_EQ(s.get("/v1/meeting?cursor=abc", token).code(), "invalid_input");
  EXPECT_EQ(s.get("/v1/meeting?source=PODCAST", token).code(), "invalid_input");
  // Another user sees nothing of them.
  const std::string other = s.token("other@example.com");
  EXPECT_TRUE(s.get("/v1/meeting", other).json()["meetings"].empty());
  EXPECT_EQ(s.get("/v1/meeting/" + calls[0] + "/status", other).code(), "not_found");
}

TEST(ServiceMeetings, DeleteRemovesTheRecord) {
  Service s;
  const std::string token = s.token();
  const std::string id = initiate(s, token, "CALL")["meetingId"];
  EXPECT_EQ(s.request("DELETE", "/v1/meeting/" + id, {}, Service::auth(token)).status, 204);
  const Response r = s.get("/v1/meeting/" + id + "/status", token);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.code(), "not_found");
}

TEST(ServiceMeetings, ChunksAfterTheUploadWindowAreRefusedAsInvalidState) {
  Service s({"--upload-window", "1"});
  const std::string token = s.token();
  const Json created = initiate(s, token, "CALL");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto result = uploadWithClient(s, token, created["meetingId"], stereoCallWav(0.5), 0);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "upload_expired");
  const Json status =
      s.get("/v1/meeting/" + created["meetingId"].get<std::string>() + "/status", token).json();
  EXPECT_EQ(status["status"], "EXPIRED");
  const std::vector<Part> parts = {{"chunkIndex", "0"},
                                   {"chunk", "xx", "chunk-0", "application/octet-stream"}};
  const Response r =
      s.multipart("/v1/meeting/" + created["meetingId"].get<std::string>() + "/chunk", parts, token);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.code(), "invalid_state");
}

TEST(ServiceMeetings, ChunkUploadsAreCheckedAndFinalizeNeedsEveryChunk) {
  Service s;
  const std::string token = s.token();
  const std::string id = initiate(s, token, "CALL")["meetingId"];
  std::vector<Part> parts = {{"chunkIndex", "x"}, {"chunk", "data", "chunk-0", "application/octet-stream"}};
  EXPECT_EQ(s.multipart("/v1/meeting/" + id + "/chunk", parts, token).code(), "invalid_input");
  parts = {{"chunkIndex", "1"}, {"chunk", "data", "chunk-1", "application/octet-stream"}};
  EXPECT_EQ(s.multipart("/v1/meeting/" + id + "/chunk", parts, token).status, 200);
  const Response fin = s.post("/v1/meeting/" + id + "/finalize", {{"totalChunks", 2}}, token);
  EXPECT_EQ(fin.status, 409);
  EXPECT_EQ(fin.code(), "missing_chunks");
  EXPECT_EQ(fin.json()["details"]["missing"], Json::array({0}));
  EXPECT_EQ(s.multipart("/v1/meeting/nope/chunk", parts, token).code(), "not_found");
  EXPECT_EQ(s.post("/v1/meeting/initiate", {{"source", "RADIO"}}, token).code(), "invalid_input");
  EXPECT_EQ(s.post("/v1/meeting/" + id + "/ack", Json::object(), token).code(), "invalid_state");
}

TEST(ServiceMeetings, ManyChunksAndInjectedFailuresStillArriveWhole) {
  Service s({"--fail-chunks", "1:503"});
  const std::string token = s.token();
  s.queue({"first channel words", "second channel words"});
  const Json created = initiate(s, token, "CALL");
  const std::string id = created["meetingId"];
  std::vector<int> progress;
  const Bytes wav = stereoCallWav(10.0);  // 640 kB: three chunks of 256 KiB
  const auto uploaded = uploadWithClient(s, token, id, wav, 1, &progress);
  ASSERT_TRUE(uploaded.ok) << uploaded.value.dump();
  EXPECT_EQ(uploaded.value["totalChunks"], 3);
  EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
  ASSERT_EQ(
      s.post("/v1/meeting/" + id + "/finalize", {{"totalChunks", 3}, {"durationSec", 10}}, token).status,
      200);
  const Json status = waitFinal(s, token, id);
  EXPECT_EQ(status["status"], "DONE") << status.dump();
  EXPECT_EQ(status["durationSeconds"], 10.0);
}

TEST(ServiceMeetings, ChatStreamsAnAnswerFromTheTranscript) {
  Service s;
  const std::string token = s.token();
  const Json body = {
      {"meetingId", "mt_x"},
      {"transcript",
       "[0:01] Вы: Нужно подготовить отчёт к пятнице.\n\n[0:05] Собеседник: Хорошо, я проверю цифры."},
      {"title", "Отчёт"},
      {"messages", {{{"role", "user"}, {"content", "Какие у меня задачи по этой встрече?"}}}}};
  const Response r =
      s.request("POST", "/v1/meeting/chat", body.dump(),
                Service::auth(token, {"Content-Type: application/json", "Accept: text/event-stream"}));
  ASSERT_EQ(r.status, 200) << r.body;
  const auto events = parseEvents(r.body);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().name, "done");
  std::string joined;
  for (const Event& e : events)
    if (e.name == "chunk") joined += e.data["delta"].get<std::string>();
  EXPECT_EQ(joined, events.back().data["text"]);
  EXPECT_NE(joined.find("подготовить отчёт"), std::string::npos) << joined;

  Json bad = body;
  bad["messages"] = Json::array();
  EXPECT_EQ(s.post("/v1/meeting/chat", bad, token).code(), "invalid_input");
  bad = body;
  bad["transcript"] = "";
  const auto errorEvents = parseEvents(s.post("/v1/meeting/chat", bad, token).body);
  ASSERT_EQ(errorEvents.size(), 1u);
  EXPECT_EQ(errorEvents[0].name, "error");
  EXPECT_EQ(errorEvents[0].data["code"], "invalid_input");
}

TEST(ServiceMeetings, StopsCleanlyAfterProcessing) {
  Service s;
  const std::string token = s.token();
  const std::string id = recordMeeting(s, token, "CALL", stereoCallWav(0.5));
  waitFinal(s, token, id);
  EXPECT_EQ(s.stop(), 0) << s.log();
  EXPECT_NE(s.log().find("stopped"), std::string::npos);
}

}  // namespace
}  // namespace vocadra::servicetest
