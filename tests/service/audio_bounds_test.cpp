#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

// A PCM WAV declaring `rate`, `channels` and `bits`, with `frames` frames of a loud square wave (so no
// channel counts as silent).
std::string wavOf(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, std::uint32_t frames) {
  const std::uint32_t width = bits / 8;
  const std::uint32_t dataBytes = frames * channels * width;
  std::string w;
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) w.push_back(static_cast<char>(v >> (8 * i)));
  };
  w += "RIFF";
  put(36 + dataBytes, 4);
  w += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * width, 4);
  put(channels * width, 2);
  put(bits, 2);
  w += "data";
  put(dataBytes, 4);
  w.reserve(w.size() + dataBytes);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const bool high = (f / 8) % 2 == 0;
    for (std::uint16_t c = 0; c < channels; ++c) {
      if (bits == 8)
        w.push_back(static_cast<char>(high ? 200 : 56));
      else
        put(static_cast<std::uint16_t>(high ? 12000 : -12000), 2);
    }
  }
  return w;
}

Response dictate(const Service& s, const std::string& token, const std::string& wav) {
  return s.multipart("/v1/dictate", {{"file", wav, "audio.wav", "audio/wav"}}, token);
}

Response chunk(const Service& s, const std::string& token, const std::string& id, std::int64_t index,
               const std::string& bytes) {
  const std::vector<Part> parts = {
      {"chunkIndex", std::to_string(index)},
      {"chunk", bytes, "chunk-" + std::to_string(index), "application/octet-stream"}};
  return s.multipart("/v1/meeting/" + id + "/chunk", parts, token);
}

Json waitFinal(const Service& s, const std::string& token, const std::string& id) {
  Json status;
  for (int i = 0; i < 100; ++i) {
    status = s.get("/v1/meeting/" + id + "/status", token).json();
    const std::string st = status.value("status", "");
    if (st == "DONE" || st == "FAILED") return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "meeting " << id << " did not finish: " << status.dump();
  return status;
}

// Uploads `wav` as one meeting in chunks of `size` bytes, finalizes it and waits for the worker.
Json processMeeting(const Service& s, const std::string& token, const std::string& wav,
                    std::size_t size = 4 * 1024 * 1024) {
  const std::string id = s.post("/v1/meeting/initiate", {{"source", "IN_PERSON"}}, token).json()["meetingId"];
  std::int64_t chunks = 0;
  for (std::size_t at = 0; at < wav.size(); at += size, ++chunks)
    EXPECT_EQ(chunk(s, token, id, chunks, wav.substr(at, size)).status, 200);
  EXPECT_EQ(s.post("/v1/meeting/" + id + "/finalize", {{"totalChunks", chunks}}, token).status, 200);
  return waitFinal(s, token, id);
}

// The rates sound cards run at are read; any other, even one between them, is refused with the list.
TEST(ServiceAudioBounds, DictationReadsTheStandardRatesOnly) {
  Service s;
  const std::string token = s.token();
  for (std::uint32_t rate : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u, 64000u,
                             88200u, 96000u, 128000u, 176400u, 192000u}) {
    SCOPED_TRACE(rate);
    const Response r = dictate(s, token, wavOf(rate, 1, 16, 4000));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto events = parseEvents(r.body);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "done");
  }
  for (std::uint32_t rate : {1u, 7999u, 8001u, 44101u, 47999u, 100000u, 191999u, 192001u, 4000000000u}) {
    SCOPED_TRACE(rate);
    const Response r = dictate(s, token, wavOf(rate, 1, 16, 4000));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.code(), "invalid_audio");
    EXPECT_NE(r.body.find("8000, 11025, 12000"), std::string::npos) << r.body;
  }
}

TEST(ServiceAudioBounds, AFileOfEmptyChunksIsNotWalkedToItsEnd) {
  Service s;
  const std::string token = s.token();
  const std::string wav = wavOf(16000, 1, 16, 1000);
  std::string padded = wav.substr(0, 36);  // RIFF header and fmt chunk
  for (int i = 0; i < 5000; ++i) padded += std::string("JUNK\0\0\0\0", 8);
  padded += wav.substr(36);
  const Response r = dictate(s, token, padded);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.code(), "invalid_audio");
  // A few chunks before the samples, as real files have, are skipped.
  std::string listed = wav.substr(0, 36) + std::string("LIST\4\0\0\0INFO", 12) + wav.substr(36);
  EXPECT_EQ(dictate(s, token, listed).status, 200);
}

TEST(ServiceAudioBounds, ADictationOverHalfAnHourOrOverItsSamplesIsTooLarge) {
  Service s;
  const std::string token = s.token();
  constexpr std::uint32_t kMostFrames = 32 * 1024 * 1024;  // 64 MiB of 16-bit mono, the body's limit
  const struct {
    const char* name;
    std::uint32_t rate;
    std::uint32_t frames;
    long status;
  } cases[] = {
      // 8-bit mono: 31 minutes in 15 MB, which as 16 kHz samples would be four times as much.
      {"31 minutes at 8 kHz", 8000, 31 * 60 * 8000, 413},
      // 8-bit mono packs twice the samples the app's 16-bit mono does into the same bytes.
      {"one sample over the most, at 192 kHz", 192000, kMostFrames + 1, 413},
      {"the most samples, at 192 kHz", 192000, kMostFrames, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = dictate(s, token, wavOf(c.rate, 1, 8, c.frames));
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 300);
    if (c.status == 413) EXPECT_EQ(r.code(), "too_large");
  }
}

TEST(ServiceAudioBounds, AMeetingAtAnotherRateFailsAsInvalidAudio) {
  Service s;
  const std::string token = s.token();
  for (std::uint32_t rate : {1u, 44101u}) {
    SCOPED_TRACE(rate);
    const Json status = processMeeting(s, token, wavOf(rate, 2, 16, 20000));
    EXPECT_EQ(status["status"], "FAILED");
    EXPECT_EQ(status["error"], "invalid_audio");
  }
}

TEST(ServiceAudioBounds, AMeetingLongerThanTheLongestAcceptedFailsAsTooLong) {
  Service s({"--max-meeting-seconds", "100"});
  const std::string token = s.token();
  // 150 s of 8-bit mono at 8 kHz is 1.2 MB, within the bytes of 100 s of a call, but too long to decode.
  const Json status = processMeeting(s, token, wavOf(8000, 1, 8, 150 * 8000));
  EXPECT_EQ(status["status"], "FAILED");
  EXPECT_EQ(status["error"], "too_long");
}

TEST(ServiceAudioBounds, AMeetingSplitOverChunksIsReadWhole) {
  Service s;
  const std::string token = s.token();
  s.queue({"one channel of words", "the other channel"});
  // 70 s of 16 kHz stereo in five chunks of an odd size: the headers in the first, and samples (even
  // single bytes of them) cut at every boundary.
  const Json status = processMeeting(s, token, wavOf(16000, 2, 16, 70 * 16000), 1'000'001);
  EXPECT_EQ(status["status"], "DONE") << status.dump();
  EXPECT_EQ(status["durationSeconds"], 70.0);
  EXPECT_EQ(status["detectedSpeakers"], 2);
}

TEST(ServiceAudioBounds, AMeetingStoresNoMoreChunksOrBytesThanItsLongestAllows) {
  // 100 s of a call is 6.4 MB: two chunks of at most 4 MiB.
  Service s({"--max-meeting-seconds", "100"});
  const std::string token = s.token();
  const std::string id = s.post("/v1/meeting/initiate", {{"source", "CALL"}}, token).json()["meetingId"];
  const std::string full(4 * 1024 * 1024, 'a');
  const std::string half(2 * 1024 * 1024, 'b');
  const struct {
    std::int64_t index;
    const std::string* bytes;
    long status;
  } steps[] = {
      {99999, &half, 413},                   // far past the last chunk a meeting can have
      {2, &half, 413},                       // the first index past it
      {0, &full, 200},     {1, &full, 413},  // 8 MiB in all: over the bytes
      {1, &half, 200},     {1, &half, 200},  // sending a chunk again replaces it: still 6 MiB
      {0, &full, 200},
  };
  for (const auto& step : steps) {
    const Response r = chunk(s, token, id, step.index, *step.bytes);
    EXPECT_EQ(r.status, step.status) << "chunk " << step.index << ": " << r.body;
    if (step.status == 413) EXPECT_EQ(r.code(), "too_large");
  }
  // Nothing refused was written.
  std::uintmax_t stored = 0;
  for (const auto& entry : fs::recursive_directory_iterator(s.dataDir() / "audio"))
    if (entry.is_regular_file()) stored += entry.file_size();
  EXPECT_EQ(stored, full.size() + half.size());
}

}  // namespace
}  // namespace vocadra::servicetest
