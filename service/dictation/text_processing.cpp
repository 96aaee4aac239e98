#include "dictation/text_processing.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace vocadra::service {
namespace {

// --- UTF-8 -----------------------------------------------------------------------------------------------

std::u32string decode(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80)
      cp = c;
    else if ((c >> 5) == 0x6 && i + 1 < s.size())
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F), len = 2;
    else if ((c >> 4) == 0xE && i + 2 < s.size())
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F), len = 3;
    else if ((c >> 3) == 0x1E && i + 3 < s.size())
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F),
      len = 4;
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode(const std::u32string& s) {
  std::string out;
  for (char32_t cp : s) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

char32_t lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c == 0x401) return 0x451;
  return c;
}

char32_t upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c == 0x451) return 0x401;
  return c;
}

bool isLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c >= 0xC0 && c <= 0x24F) || (c >= 0x400 && c <= 0x4FF);
}

bool isSpace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0;
}

// At most `bytes` of the text, cut at a character boundary and then marked with "…".
std::string cutText(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Lower-cased words (letters and digits only).
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> out;
  std::u32string word;
  for (char32_t c : decode(text) + U" ") {
    if (isLetter(c) || (c == '\'' && !word.empty())) {
      word.push_back(lower(c));
    } else if (!word.empty()) {
      out.push_back(encode(word));
      word.clear();
    }
  }
  return out;
}

const std::set<std::string>& stopWords() {
  static const std::set<std::string> words = {
      "the",   "and",   "that",   "this", "with",  "for",    "you",    "are",   "was",    "were",    "have",
      "has",   "had",   "but",    "not",  "all",   "can",    "will",   "would", "should", "could",   "there",
      "their", "they",  "them",   "then", "than",  "what",   "when",   "where", "which",  "who",     "how",
      "our",   "your",  "its",    "it's", "from",  "about",  "into",   "just",  "also",   "been",    "being",
      "some",  "any",   "one",    "yes",  "okay",  "like",   "know",   "think", "well",   "need",    "let's",
      "lets",  "going", "get",    "got",  "out",   "very",   "really", "more",  "now",    "here",    "she",
      "his",   "her",   "him",    "did",  "does",  "doing",  "i'm",    "don't", "что",    "это",     "как",
      "так",   "все",   "всё",    "его",  "она",   "они",    "оно",    "мне",   "меня",   "мы",      "вы",
      "нас",   "вас",   "нам",    "вам",  "для",   "или",    "но",     "ещё",   "еще",    "уже",     "там",
      "тут",   "здесь", "когда",  "где",  "чтобы", "если",   "был",    "была",  "было",   "были",    "быть",
      "есть",  "нет",   "да",     "вот",  "ну",    "же",     "ли",     "бы",    "по",     "на",      "за",
      "из",    "от",    "до",     "при",  "про",   "без",    "над",    "под",   "это",    "этот",    "эта",
      "эти",   "тот",   "та",     "те",   "то",    "кто",    "чем",    "нужно", "надо",   "давайте", "будет",
      "будем", "очень", "просто", "тоже", "потом", "сейчас", "можно"};
  return words;
}

bool contentWord(const std::string& w) {
  return decode(w).size() >= 3 && !stopWords().count(w) &&
         !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool containsAny(const std::string& lowered, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (lowered.find(n) != std::string::npos) return true;
  return false;
}

// Sentences of a text: cut after . ! ? … followed by white space or the end.
std::vector<std::string> sentencesOf(const std::string& text, std::size_t limit = SIZE_MAX) {
  std::vector<std::string> out;
  const std::u32string t = decode(text);
  std::u32string current;
  for (std::size_t i = 0; i < t.size() && out.size() < limit; ++i) {
    current.push_back(t[i]);
    const bool stop = t[i] == '.' || t[i] == '!' || t[i] == '?' || t[i] == 0x2026;
    if (stop && (i + 1 == t.size() || isSpace(t[i + 1]))) {
      if (auto s = trim(encode(current)); !s.empty()) out.push_back(s);
      current.clear();
    }
  }
  if (auto s = trim(encode(current)); !s.empty() && out.size() < limit) out.push_back(s);
  return out;
}

std::string capitalise(const std::string& s) {
  std::u32string t = decode(s);
  for (char32_t& c : t) {
    if (isLetter(c)) {
      c = upper(c);
      break;
    }
  }
  return encode(t);
}

std::string withFullStop(const std::string& s) {
  if (s.empty()) return s;
  const char last = s.back();
  if (last == '.' || last == '!' || last == '?' || s.ends_with("…")) return s;
  return s + ".";
}

std::string firstWords(const std::string& s, std::size_t count, bool& cut) {
  std::istringstream in(s);
  std::string word, out;
  std::size_t n = 0;
  cut = false;
  while (in >> word) {
    if (n == count) {
      cut = true;
      break;
    }
    out += (n ? " " : "") + word;
    ++n;
  }
  return out;
}

std::string isoDate(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// A due date named in a sentence, relative to the meeting day: today, tomorrow, next week or a weekday.
std::optional<std::string> dueDate(const std::string& lowered, std::int64_t createdAt) {
  constexpr std::int64_t day = 86400;
  if (containsAny(lowered, {"tomorrow", "завтра"})) return isoDate(createdAt + day);
  if (containsAny(lowered, {"today", "сегодня"})) return isoDate(createdAt);
  if (containsAny(lowered, {"next week", "следующей неделе", "через неделю"}))
    return isoDate(createdAt + 7 * day);
  static const std::vector<std::pair<int, std::vector<const char*>>> weekdays = {
      {1, {"monday", "понедельник"}}, {2, {"tuesday", "вторник"}}, {3, {"wednesday", "среду", "среда"}},
      {4, {"thursday", "четверг"}},   {5, {"friday", "пятниц"}},   {6, {"saturday", "суббот"}},
      {0, {"sunday", "воскресень"}}};
  const std::time_t t = static_cast<std::time_t>(createdAt);
  std::tm tm{};
  gmtime_r(&t, &tm);
  for (const auto& [wday, names] : weekdays) {
    for (const char* name : names) {
      if (lowered.find(name) != std::string::npos) {
        int ahead = (wday - tm.tm_wday + 7) % 7;
        if (ahead == 0) ahead = 7;
        return isoDate(createdAt + ahead * day);
      }
    }
  }
  return std::nullopt;
}

struct Sentence {
  std::string text;
  std::string speakerLabel;
  std::size_t order = 0;
  double score = 0;
};

// How strongly a sentence reads as a task: 0 none, 1 weak (will, should), 2 strong (need to, must, …).
int taskStrength(const std::string& lowered) {
  if (containsAny(lowered,
                  {"need to", "needs to", "have to", "has to", "must ", "action item", "todo", "to-do",
                   "нужно", "надо", "необходимо", "должен", "должна", "должны", "задача", "поручи"}))
    return 2;
  if (containsAny(lowered, {"i will", "we will", "i'll", "we'll", "should", "let's", "please", "сделаю",
                            "сделаем", "подготов", "отправ", "давайте", "пришлю", "проверю", "проверим"}))
    return 1;
  return 0;
}

Json makeTask(const Sentence& s, std::int64_t createdAt) {
  const std::string lowered = lowerText(s.text);
  const int strength = taskStrength(lowered);
  bool cut = false;
  std::string title = firstWords(s.text, 12, cut);
  if (!title.empty() && (title.back() == '.' || title.back() == '!' || title.back() == '?')) title.pop_back();
  Json task;
  task["title"] = capitalise(title) + (cut ? "…" : "");
  task["description"] = s.text;
  task["ownerHint"] = s.speakerLabel.empty() ? Json(nullptr) : Json(s.speakerLabel);
  const auto due = dueDate(lowered, createdAt);
  task["dueOn"] = due ? Json(*due) : Json(nullptr);
  task["importance"] = containsAny(lowered, {"urgent", "asap", "important", "срочно", "важно", "критично"})
                           ? "high"
                           : "normal";
  task["quote"] = s.text;
  task["confidence"] = strength >= 2 ? 0.85 : 0.5;
  return task;
}

}  // namespace

std::string lowerText(const std::string& text) {
  std::u32string t = decode(text);
  for (char32_t& c : t) c = lower(c);
  return encode(t);
}

std::string cleanupText(const std::string& raw, bool devMode) {
  static const std::set<std::string> fillers = {"um",  "umm", "uh",  "uhh", "er",  "erm", "ah",
                                                "hmm", "mm",  "mhm", "эм",  "эмм", "ээ",  "эээ",
                                                "мм",  "ммм", "хм",  "гм",  "а-а", "э-э"};
  std::istringstream in(raw);
  std::string word, out;
  while (in >> word) {
    std::string bare = lowerText(word);
    while (!bare.empty() &&
           (bare.back() == ',' || bare.back() == '.' || bare.back() == '!' || bare.back() == '?'))
      bare.pop_back();
    if (fillers.count(bare)) {
      // Keep sentence punctuation that was attached to a dropped filler.
      const char last = word.back();
      if (!out.empty() && (last == '.' || last == '!' || last == '?') && out.back() != last)
        out.push_back(last);
      continue;
    }
    out += (out.empty() ? "" : " ") + word;
  }
  if (devMode || out.empty()) return out;
  std::string result;
  for (const std::string& sentence : sentencesOf(out))
    result += (result.empty() ? "" : " ") + capitalise(sentence);
  return withFullStop(result);
}

MeetingNotes makeNotes(const std::vector<LabeledText>& lines, const std::string& source,
                       std::int64_t createdAt) {
  MeetingNotes notes;
  std::vector<Sentence> sentences;
  for (const LabeledText& line : lines) {
    for (const std::string& s : sentencesOf(line.text))
      sentences.push_back({s, line.label, sentences.size(), 0});
  }

  // Word frequencies over content words; a sentence scores the sum of its distinct words' frequencies,
  // divided by the square root of its length so long sentences do not win by size alone.
  std::map<std::string, int> frequency;
  std::map<std::string, std::size_t> firstSeen;
  for (const Sentence& s : sentences) {
    for (const std::string& w : wordsOf(s.text)) {
      if (!contentWord(w)) continue;
      ++frequency[w];
      firstSeen.emplace(w, firstSeen.size());
    }
  }
  for (Sentence& s : sentences) {
    std::set<std::string> distinct;
    std::size_t length = 0;
    for (const std::string& w : wordsOf(s.text)) {
      ++length;
      if (contentWord(w)) distinct.insert(w);
    }
    double sum = 0;
    for (const std::string& w : distinct) sum += frequency[w];
    s.score = length ? sum / std::sqrt(static_cast<double>(length)) : 0;
  }
  std::vector<const Sentence*> ranked;
  for (const Sentence& s : sentences) ranked.push_back(&s);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Sentence* a, const Sentence* b) { return a->score > b->score; });

  // Title: the first sentence of at least three words, cut to eight words.
  for (const Sentence& s : sentences) {
    if (wordsOf(s.text).size() < 3) continue;
    bool cut = false;
    std::string title = firstWords(s.text, 8, cut);
    while (!title.empty() &&
           (title.back() == '.' || title.back() == ',' || title.back() == '!' || title.back() == '?'))
      title.pop_back();
    notes.title = capitalise(title) + (cut ? "…" : "");
    break;
  }
  if (notes.title.empty() && !sentences.empty()) notes.title = capitalise(sentences.front().text);
  if (notes.title.empty()) {
    const char* word = source == "VOICE_NOTE" ? "Заметка" : source == "IN_PERSON" ? "Встреча" : "Созвон";
    notes.title = std::string(word) + " " + isoDate(createdAt);
  }

  // Summary: the three best sentences in their original order. Key points: the next five.
  std::vector<const Sentence*> summary(ranked.begin(),
                                       ranked.begin() + std::min<std::size_t>(3, ranked.size()));
  std::sort(summary.begin(), summary.end(), [](auto* a, auto* b) { return a->order < b->order; });
  for (const Sentence* s : summary)
    notes.summary += (notes.summary.empty() ? "" : " ") + withFullStop(capitalise(s->text));
  std::vector<const Sentence*> points;
  for (std::size_t i = 3; i < ranked.size() && points.size() < 5; ++i) points.push_back(ranked[i]);
  if (points.empty()) points = summary;
  std::sort(points.begin(), points.end(), [](auto* a, auto* b) { return a->order < b->order; });
  for (const Sentence* s : points) notes.keyPoints.push_back(withFullStop(capitalise(s->text)));

  for (const Sentence& s : sentences)
    if (taskStrength(lowerText(s.text)) > 0) notes.tasks.push_back(makeTask(s, createdAt));

  // Running text: one paragraph per speaker turn, cleaned; calls and meetings name the speaker in bold.
  std::string paragraph, label;
  auto flush = [&] {
    if (paragraph.empty()) return;
    const std::string clean = cleanupText(paragraph, false);
    if (!notes.verboseText.empty()) notes.verboseText += "\n\n";
    notes.verboseText += source == "VOICE_NOTE" || label.empty() ? clean : "**" + label + ":** " + clean;
    paragraph.clear();
  };
  for (const LabeledText& line : lines) {
    if (line.label != label) flush();
    label = line.label;
    paragraph += (paragraph.empty() ? "" : " ") + withFullStop(trim(line.text));
  }
  flush();
  return notes;
}

std::string chatAnswer(const std::string& transcript, const std::string& summary,
                       const std::string& question) {
  const std::string asking = cutText(question, kChatQuestionBytes);
  const std::string q = lowerText(asking);
  // Transcript paragraphs look like "[m:ss] Label: text"; keep the text with its label.
  std::vector<Sentence> sentences;
  std::istringstream in(transcript);
  for (std::string line; sentences.size() < kChatSentences && std::getline(in, line);) {
    line = trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      const auto close = line.find("] ");
      if (close != std::string::npos) line = line.substr(close + 2);
    }
    std::string label;
    const auto colon = line.find(": ");
    if (colon != std::string::npos && colon < 40) {
      label = line.substr(0, colon);
      line = line.substr(colon + 2);
    }
    for (const std::string& s : sentencesOf(line, kChatSentences - sentences.size()))
      sentences.push_back({s, label, sentences.size(), 0});
  }
  auto bullet = [](const Sentence& s) {
    return "- " + (s.speakerLabel.empty() ? "" : s.speakerLabel + ": ") +
           withFullStop(capitalise(cutText(s.text, kChatQuoteBytes))) + "\n";
  };
  // A list of the sentences that `fits`, at most kChatBullets of them and then how many more there are.
  auto list = [&](auto fits) {
    std::string out;
    std::size_t found = 0;
    for (const Sentence& s : sentences) {
      if (!fits(s)) continue;
      if (++found <= kChatBullets) out += bullet(s);
    }
    if (found > kChatBullets)
      out += "…и ещё " + std::to_string(found - kChatBullets) + " — уточните вопрос.\n";
    return out;
  };

  if (containsAny(q, {"задач", "task", "todo", "to-do", "сделать", "поручен"})) {
    const std::string out = list([](const Sentence& s) { return taskStrength(lowerText(s.text)) > 0; });
    return out.empty() ? "В записи не нашлось явных задач." : "Задачи из записи:\n" + out;
  }
  if (containsAny(q, {"итог", "кратк", "summary", "summar", "резюм", "о чём", "о чем"})) {
    if (!trim(summary).empty()) return "Краткие итоги: " + cutText(trim(summary), kChatSummaryBytes);
    std::vector<LabeledText> lines;
    for (const Sentence& s : sentences) lines.push_back({"", s.speakerLabel, 0, s.text});
    const MeetingNotes notes = makeNotes(lines, "CALL", 0);
    return notes.summary.empty() ? "В записи нет текста для итогов."
                                 : "Краткие итоги: " + cutText(notes.summary, kChatSummaryBytes);
  }
  if (containsAny(q, {"договор", "срок", "deadline", "agree", "дедлайн"})) {
    const std::string out = list([](const Sentence& s) {
      return containsAny(
          lowerText(s.text),
          {"договорил", "согласн",  "agree",  "deadline", "срок",        "до ",      "by ",
           "завтра",    "tomorrow", "недел",  "week",     "понедельник", "вторник",  "сред",
           "четверг",   "пятниц",   "monday", "tuesday",  "wednesday",   "thursday", "friday"});
    });
    return out.empty() ? "В записи не нашлось договорённостей или сроков."
                       : "Договорённости и сроки:\n" + out;
  }
  // Anything else: the sentences sharing most content words with the question.
  std::set<std::string> asked;
  for (const std::string& w : wordsOf(asking))
    if (contentWord(w)) asked.insert(w);
  std::vector<std::pair<int, const Sentence*>> hits;
  for (const Sentence& s : sentences) {
    int overlap = 0;
    for (const std::string& w : wordsOf(s.text)) overlap += asked.count(w) ? 1 : 0;
    if (overlap > 0) hits.emplace_back(overlap, &s);
  }
  std::stable_sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.first > b.first; });
  if (hits.empty()) return "В записи нет ответа на этот вопрос.";
  if (hits.size() > 3) hits.resize(3);
  std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.second->order < b.second->order; });
  std::string out = "Вот что об этом есть в записи:\n";
  for (const auto& [_, s] : hits) out += bullet(*s);
  return out;
}

std::vector<std::string> streamPieces(const std::string& text, std::size_t wordsPerPiece) {
  std::vector<std::string> pieces;
  std::string current;
  std::size_t words = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    current.push_back(text[i]);
    const bool boundary = (text[i] == ' ' || text[i] == '\n') && (i + 1 < text.size() && text[i + 1] != ' ');
    if (boundary && ++words >= wordsPerPiece) {
      pieces.push_back(std::move(current));
      current.clear();
      words = 0;
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

}  // namespace vocadra::service
