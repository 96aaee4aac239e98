#include <set>

#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

constexpr const char* kModel = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin";

std::set<std::string> words(const std::string& text) {
  std::set<std::string> out;
  std::string w;
  for (char c : text + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!w.empty()) {
      out.insert(w);
      w.clear();
    }
  }
  return out;
}

// Real recognition: espeak-ng speaks an English sentence into a 22 050 Hz WAV, the service brings it to
// 16 kHz and pocketsphinx recognises it. A formant synthesiser is a hard speaker for an acoustic model of
// human voices, so the bar is at least half of the words.
TEST(ServicePocketsphinx, RecognisesAnEspeakSentence) {
  if (!fs::exists(kModel)) GTEST_SKIP() << "pocketsphinx-en-us is not installed (" << kModel << ")";
  if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) GTEST_SKIP() << "espeak-ng is not installed";
  Service s({"--engine", "pocketsphinx"}, /*scripted=*/false);
  EXPECT_EQ(s.get("/v1/test/engine").json()["name"], "pocketsphinx");
  const std::string sentence = "i would like a cup of coffee";
  const fs::path wav = s.scratch() / "speech.wav";
  const std::string command = "espeak-ng -v en-us -s 140 -p 30 -w '" + wav.string() + "' '" + sentence + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string token = s.token();
  const std::vector<Part> parts = {{"file", bytes, "audio.wav", "audio/wav"}};
  const Response r = s.multipart("/v1/dictate", parts, token);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto events = parseEvents(r.body);
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "done") << r.body;
  const std::string heard = events.back().data["text"];
  const auto expected = words(sentence);
  const auto got = words(heard);
  std::size_t hits = 0;
  for (const auto& w : expected) hits += got.count(w);
  EXPECT_GE(hits * 2, expected.size()) << "heard: " << heard;
}

TEST(ServicePocketsphinx, RussianIsRefusedAsUnsupported) {
  if (!fs::exists(kModel)) GTEST_SKIP() << "pocketsphinx-en-us is not installed (" << kModel << ")";
  Service s({"--engine", "pocketsphinx"}, false);
  const std::string token = s.token();
  s.send("PATCH", "/v1/me/preferences", {{"transcribeLanguage", "ru"}}, token);
  const std::vector<Part> parts = {{"file", toneWav(0.5), "audio.wav", "audio/wav"}};
  const auto events = parseEvents(s.multipart("/v1/dictate", parts, token).body);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "error");
  EXPECT_EQ(events.back().data["code"], "language_unsupported");
}

}  // namespace
}  // namespace vocadra::servicetest
