#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

TEST(ServiceFaults, DropAfterCutsAStreamedAnswer) {
  Service s({"--drop-after", "40"});
  const std::string token = s.token();
  s.queue({"one two three four five six seven eight"});
  const std::vector<Part> parts = {{"file", toneWav(0.3), "audio.wav", "audio/wav"}};
  const Response r = s.multipart("/v1/dictate", parts, token);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.curl, CURLE_OK) << "the transfer should fail";
  EXPECT_LE(r.body.size(), 40u);
}

TEST(ServiceFaults, SmallPiecesStillMakeWholeEvents) {
  Service s({"--sse-piece", "5"});
  const std::string token = s.token();
  s.queue({"split into tiny pieces"});
  const std::vector<Part> parts = {{"file", toneWav(0.3), "audio.wav", "audio/wav"}};
  const Response r = s.multipart("/v1/dictate", parts, token);
  const auto events = parseEvents(r.body);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().data["text"], "Split into tiny pieces.");
}

TEST(ServiceFaults, DelayAndFailuresCanBeSetWhileRunning) {
  Service s;
  const std::string token = s.token();
  Response r = s.post("/v1/test/faults", {{"delayMs", 300}, {"failChunks", 2}, {"failChunksStatus", 502}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto started = std::chrono::steady_clock::now();
  const std::string id = s.post("/v1/meeting/initiate", {{"source", "CALL"}}, token).json()["meetingId"];
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  const std::vector<Part> parts = {{"chunkIndex", "0"},
                                   {"chunk", "abc", "chunk-0", "application/octet-stream"}};
  EXPECT_EQ(s.multipart("/v1/meeting/" + id + "/chunk", parts, token).status, 502);
  EXPECT_EQ(s.multipart("/v1/meeting/" + id + "/chunk", parts, token).code(), "injected_fault");
  EXPECT_EQ(s.multipart("/v1/meeting/" + id + "/chunk", parts, token).status, 200);
  EXPECT_EQ(s.post("/v1/test/faults", {{"bogus", 1}}).code(), "invalid_input");
}

TEST(ServiceFaults, TheNextDictationsCanBeRefusedWith503) {
  Service s;
  const std::string token = s.token();
  ASSERT_EQ(s.post("/v1/test/faults", {{"failDictations", 1}}).status, 200);
  s.queue({"after the fault"});
  const std::vector<Part> parts = {{"file", toneWav(0.3), "audio.wav", "audio/wav"}};
  const Response refused = s.multipart("/v1/dictate", parts, token);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.code(), "unavailable");
  const Response answered = s.multipart("/v1/dictate", parts, token);
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(parseEvents(answered.body).back().data["text"], "After the fault.");
}

TEST(ServiceFaults, SigtermStopsCleanly) {
  Service s;
  s.token();
  EXPECT_EQ(s.stop(), 0);
}

}  // namespace
}  // namespace vocadra::servicetest
