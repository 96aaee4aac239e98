#pragma once

// Simple, deterministic text processing: no language model is involved anywhere. The rules are spelled
// out in service/README.md ("How summaries are made"); the same input always gives the same output.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vocadra::service {

using Json = nlohmann::ordered_json;

// Dictation clean-up: drops filler words (um, uh, эм, ээ …), collapses white space, and unless `devMode`
// is set starts sentences with a capital letter and ends the text with a full stop.
std::string cleanupText(const std::string& raw, bool devMode);

// A transcript line with the speaker's label as the summary should name it.
struct LabeledText {
  std::string speakerId;
  std::string label;  // "Вы", "Собеседник", "Спикер 1"
  double start = 0;
  std::string text;
};

struct MeetingNotes {
  std::string title;
  std::string summary;
  std::vector<std::string> keyPoints;
  Json tasks = Json::array();  // task objects as the meeting detail carries them
  std::string verboseText;
};

// `source` is CALL, IN_PERSON or VOICE_NOTE; `createdAt` (Unix seconds) anchors relative due dates.
MeetingNotes makeNotes(const std::vector<LabeledText>& lines, const std::string& source,
                       std::int64_t createdAt);

// What the meeting chat reads and answers, bounded by what the app sends: a 4-hour meeting's transcript
// has about 5,000 sentences, a summary a few of them, a typed question a line or two.
inline constexpr std::size_t kChatQuestionBytes = 4096;  // of the question; the rest is not read
inline constexpr std::size_t kChatSentences = 20000;     // of the transcript; the rest is not read
inline constexpr std::size_t kChatBullets = 20;          // in a list answer, then how many more there are
inline constexpr std::size_t kChatQuoteBytes = 1000;     // of each sentence quoted, then "…"
inline constexpr std::size_t kChatSummaryBytes = 4000;   // of the summary quoted, then "…"

// The meeting chat's answer to the last question, from the transcript text and summary the client sent.
std::string chatAnswer(const std::string& transcript, const std::string& summary,
                       const std::string& question);

// Splits a text into pieces of a few words for streaming; the pieces joined give the text back exactly.
std::vector<std::string> streamPieces(const std::string& text, std::size_t wordsPerPiece = 3);

// UTF-8 aware lower-casing of ASCII and Cyrillic letters.
std::string lowerText(const std::string& text);

}  // namespace vocadra::service
