#include <functional>

#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

const char* kTranscript =
    "[0:01] Вы: Нужно подготовить отчёт к пятнице.\n\n[0:05] Собеседник: Хорошо, я проверю цифры.";

Json question(const std::string& text = "Какие у меня задачи по этой встрече?") {
  return Json{{"meetingId", "mt_chat"},
              {"transcript", kTranscript},
              {"title", "Отчёт"},
              {"messages", {{{"role", "user"}, {"content", text}}}}};
}

Response ask(const Service& s, const std::string& token, const Json& body = question()) {
  return s.request("POST", "/v1/meeting/chat", body.dump(),
                   Service::auth(token, {"Content-Type: application/json", "Accept: text/event-stream"}));
}

std::string chunksOf(const std::vector<Event>& events) {
  std::string joined;
  for (const Event& e : events)
    if (e.name == "chunk") joined += e.data["delta"].get<std::string>();
  return joined;
}

std::size_t countOf(const std::vector<Event>& events, const std::string& name) {
  std::size_t n = 0;
  for (const Event& e : events) n += e.name == name ? 1 : 0;
  return n;
}

TEST(ServiceChat, BadRequestsAreRefusedWithATextTheUserCanRead) {
  Service s;
  const std::string token = s.token();
  struct Case {
    std::string name;
    Json body;
    std::string field;
  };
  const auto with = [](const char* key, Json value) {
    Json b = question();
    b[key] = std::move(value);
    return b;
  };
  Json noMeeting = question();
  noMeeting.erase("meetingId");
  const std::vector<Case> cases = {
      {"no meeting id", noMeeting, "meetingId"},
      {"empty meeting id", with("meetingId", ""), "meetingId"},
      {"transcript not a text", with("transcript", Json::array()), "transcript"},
      {"summary not a text", with("summary", 3), "summary"},
      {"no messages", with("messages", Json::array()), "messages"},
      {"ends with the assistant",
       with("messages",
            {{{"role", "user"}, {"content", "Что?"}}, {{"role", "assistant"}, {"content", "Вот."}}}),
       "messages"},
      {"unknown role",
       with("messages", {{{"role", "system"}, {"content", "x"}}, {{"role", "user"}, {"content", "Что?"}}}),
       "messages"},
      {"content not a text", with("messages", {{{"role", "user"}, {"content", 5}}}), "messages"},
      {"blank question", question(" \n\t "), "messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = ask(s, token, c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.code(), "invalid_input");
    EXPECT_EQ(r.json()["details"]["field"], c.field);
    // The app shows this message itself, so it is written for the user.
    const std::string message = r.json().value("message", "");
    EXPECT_NE(message.find_first_of("\xD0\xD1"), std::string::npos) << "Russian text: " << message;
  }
  EXPECT_EQ(ask(s, "").status, 401);
  // A history with earlier answers is accepted; only the last question is answered.
  Json history = question();
  history["messages"] = {{{"role", "user"}, {"content", "Привет"}},
                         {{"role", "assistant"}, {"content", "Здравствуйте"}},
                         {{"role", "user"}, {"content", "Какие договорённости и сроки?"}}};
  const auto events = parseEvents(ask(s, token, history).body);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done");
  EXPECT_NE(events.back().data["text"].get<std::string>().find("пятнице"), std::string::npos);
}

TEST(ServiceChat, AnswersFromTheSummaryWhenThereIsNoTranscript) {
  Service s;
  const std::string token = s.token();
  Json body = question("Краткие итоги созвона");
  body["transcript"] = "";
  body["summary"] = "Команда договорилась выпустить версию в пятницу.";
  const auto events = parseEvents(ask(s, token, body).body);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done");
  EXPECT_EQ(chunksOf(events), events.back().data["text"]);
  EXPECT_NE(chunksOf(events).find("выпустить версию в пятницу"), std::string::npos) << chunksOf(events);
}

// Whatever the transcript holds, the answer stays short: a list is cut to its first sentences with a
// count of the rest, long quotes and summaries are cut, and only the first sentences of the transcript
// and the first bytes of the question are read.
TEST(ServiceChat, AnswersAndWhatTheyReadAreBounded) {
  Service s({"--chat-per-minute", "0"});
  const std::string token = s.token();
  std::string manyTasks;
  for (int i = 1; i <= 3000; ++i) manyTasks += "[0:00] Вы: We need to ship part " + std::to_string(i) + ".\n";
  std::string yeses;
  for (int i = 0; i < 20000; ++i) yeses += "Да. ";
  std::string longSummary;
  while (longSummary.size() < 20000) longSummary += "Итог встречи ясен. ";
  struct Case {
    std::string name;
    std::string transcript;
    std::string summary;
    std::string question;
    std::function<void(const std::string& answer, const std::string& stream)> check;
  };
  const std::vector<Case> cases = {
      {"3000 tasks", manyTasks, "", "Какие задачи?",
       [](const std::string& answer, const std::string& stream) {
         EXPECT_NE(answer.find("- Вы: We need to ship part 20.\n…и ещё 2980 — уточните вопрос.\n"),
                   std::string::npos)
             << answer;
         EXPECT_EQ(answer.find("part 21."), std::string::npos);
         EXPECT_LT(stream.size(), 16'000u);
       }},
      {"a task sentence of 30000 bytes", "[0:00] Вы: We need to " + std::string(30000, 'x'), "",
       "Какие задачи?",
       [](const std::string& answer, const std::string&) {
         EXPECT_LT(answer.size(), 1200u);
         EXPECT_NE(answer.find("xxx…"), std::string::npos) << answer.substr(0, 100);
       }},
      {"a summary of 20000 bytes", "", longSummary, "Краткие итоги",
       [](const std::string& answer, const std::string&) {
         EXPECT_LT(answer.size(), 4100u);
         EXPECT_TRUE(answer.ends_with("…"));
         EXPECT_EQ(answer.find("\xEF\xBF\xBD"), std::string::npos) << "cut inside a letter";
       }},
      {"a deadline after the first 20000 sentences",
       "[0:00] Вы: " + yeses + "\n[9:00] Собеседник: We agreed on Friday.", "", "Какие сроки?",
       [](const std::string& answer, const std::string&) {
         EXPECT_EQ(answer, "В записи не нашлось договорённостей или сроков.");
       }},
      {"a question asking after its first 4 KiB", manyTasks, "", std::string(5000, 'x') + " задачи",
       [](const std::string& answer, const std::string&) {
         EXPECT_EQ(answer, "В записи нет ответа на этот вопрос.");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json body{{"meetingId", "mt_chat"},
                    {"transcript", c.transcript},
                    {"summary", c.summary},
                    {"messages", {{{"role", "user"}, {"content", c.question}}}}};
    const Response r = ask(s, token, body);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    const auto events = parseEvents(r.body);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().name, "done") << r.body.substr(0, 300);
    c.check(events.back().data["text"].get<std::string>(), r.body);
  }
}

// A body the app would not send is refused before it is parsed: over the chat's bytes, or holding more
// values than the longest conversation (a parsed value costs some 80 bytes however short its text).
TEST(ServiceChat, BodiesOverTheChatsBoundsAreRefused) {
  Service s({"--chat-per-minute", "0"});
  const std::string token = s.token();
  const auto conversation = [](int messages) {
    Json body = question();
    body["messages"] = Json::array();
    for (int i = 1; i < messages; ++i) body["messages"].push_back({{"role", "user"}, {"content", "Что?"}});
    body["messages"].push_back({{"role", "user"}, {"content", "Какие задачи?"}});
    return body;
  };
  Json longTranscript = question();
  longTranscript["transcript"] = std::string(2'200'000, 'a') + ". We must ship the fix.";
  Json flat = question();
  flat["padding"] = std::vector<int>(30000, 0);
  const struct {
    const char* name;
    Json body;
    long status;
    const char* code;
  } cases[] = {
      {"a conversation of 6000 messages", conversation(6000), 200, ""},
      {"a conversation of 7000 messages", conversation(7000), 400, "invalid_input"},
      {"30000 numbers beside the question", flat, 400, "invalid_input"},
      {"a transcript of 2.2 MB", longTranscript, 413, "too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = ask(s, token, c.body);
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 300);
    if (*c.code) EXPECT_EQ(r.code(), c.code);
  }
}

TEST(ServiceChat, TheRateLimitRefusesTheQuestionsOverItPerUser) {
  Service s({"--chat-per-minute", "2"});
  const std::string token = s.token();
  const std::string other = s.token("other@example.com");
  // A refused request does not count.
  EXPECT_EQ(ask(s, token, question(" ")).status, 400);
  EXPECT_EQ(ask(s, token).status, 200);
  EXPECT_EQ(ask(s, token).status, 200);
  const Response limited = ask(s, token);
  EXPECT_EQ(limited.status, 429) << limited.body;
  EXPECT_EQ(limited.code(), "rate_limited");
  const Json wait = limited.json()["details"]["retryAfterSeconds"];
  ASSERT_TRUE(wait.is_number_integer()) << limited.body;
  EXPECT_GE(wait.get<int>(), 1);
  EXPECT_LE(wait.get<int>(), 60);
  EXPECT_EQ(limited.headers.at("retry-after"), std::to_string(wait.get<int>()));
  EXPECT_EQ(ask(s, other).status, 200) << "each user has an allowance of their own";

  // The limit can be changed while the service runs: lowered it bites at once, 0 lifts it.
  ASSERT_EQ(s.post("/v1/test/faults", {{"chatPerMinute", 1}}).status, 200);
  EXPECT_EQ(ask(s, other).code(), "rate_limited");
  ASSERT_EQ(s.post("/v1/test/faults", {{"chatPerMinute", 0}}).json()["chatPerMinute"], 0);
  EXPECT_EQ(ask(s, token).status, 200);
}

TEST(ServiceChat, AnInjectedFaultAnswersTheNextQuestionsWithTheErrorAsked) {
  Service s;
  const std::string token = s.token();
  const std::string answer = chunksOf(parseEvents(ask(s, token).body));
  ASSERT_FALSE(answer.empty());

  struct Case {
    std::string name;
    Json fault;
    long status;         // of the answer
    Json error;          // the error event's data, or the error body
    std::size_t chunks;  // answer pieces before the error event
  };
  const std::vector<Case> cases = {
      {"timeout as an event",
       {{"code", "chat_timeout"}},
       200,
       {{"code", "chat_timeout"}, {"message", "Ответ не уложился во время"}},
       0},
      {"empty answer after two pieces",
       {{"code", "openai_unavailable"}, {"afterChunks", 2}},
       200,
       {{"code", "openai_unavailable"}, {"message", "Ответ получился пустым"}},
       2},
      {"an event without code and message", Json::object(), 200, Json::object(), 0},
      {"own message for invalid input",
       {{"code", "invalid_input"}, {"message", "Вопрос слишком длинный"}},
       200,
       {{"code", "invalid_input"}, {"message", "Вопрос слишком длинный"}},
       0},
      {"rate limited up front",
       {{"code", "rate_limited"}, {"status", 429}},
       429,
       {{"code", "rate_limited"}, {"message", "Слишком много вопросов к чату, подождите минуту"}},
       0},
      {"a body with only a message",
       {{"message", "Сервис перегружен"}, {"status", 503}},
       503,
       {{"message", "Сервис перегружен"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(s.post("/v1/test/faults", {{"chatFault", c.fault}}).status, 200);
    const Response r = ask(s, token);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) {
      EXPECT_EQ(r.json(), c.error);
    } else {
      const auto events = parseEvents(r.body);
      ASSERT_EQ(events.size(), c.chunks + 1) << r.body;
      EXPECT_EQ(countOf(events, "chunk"), c.chunks);
      EXPECT_EQ(countOf(events, "done"), 0u);
      EXPECT_EQ(events.back().name, "error");
      EXPECT_EQ(events.back().data, c.error);
      EXPECT_EQ(answer.rfind(chunksOf(events), 0), 0u) << "the pieces are the real answer's first ones";
    }
    // It was used up: the next question is answered.
    const auto next = parseEvents(ask(s, token).body);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back().name, "done");
  }

  // With a count it lasts that many questions, and the faults read back show what is left.
  ASSERT_EQ(s.post("/v1/test/faults", {{"chatFault", {{"code", "chat_timeout"}, {"count", 2}}}}).status, 200);
  EXPECT_EQ(parseEvents(ask(s, token).body).back().data["code"], "chat_timeout");
  EXPECT_EQ(s.get("/v1/test/faults").json()["chatFault"]["count"], 1);
  EXPECT_EQ(parseEvents(ask(s, token).body).back().data["code"], "chat_timeout");
  EXPECT_TRUE(s.get("/v1/test/faults").json()["chatFault"].is_null());
  EXPECT_EQ(parseEvents(ask(s, token).body).back().name, "done");

  // Null takes a fault back before it is used.
  ASSERT_EQ(s.post("/v1/test/faults", {{"chatFault", {{"code", "chat_timeout"}}}}).status, 200);
  ASSERT_EQ(s.post("/v1/test/faults", {{"chatFault", nullptr}}).status, 200);
  EXPECT_EQ(parseEvents(ask(s, token).body).back().name, "done");
}

TEST(ServiceChat, BadFaultSettingsAreRefusedAndChangeNothing) {
  Service s;
  for (const Json& fault :
       {Json("chat_timeout"), Json{{"status", 200}}, Json{{"status", 600}}, Json{{"count", 0}},
        Json{{"afterChunks", -1}}, Json{{"code", ""}}, Json{{"code", 5}}, Json{{"delay", 1}}}) {
    const Response r = s.post("/v1/test/faults", {{"delayMs", 500}, {"chatFault", fault}});
    EXPECT_EQ(r.status, 400) << fault;
    EXPECT_EQ(r.code(), "invalid_input") << fault;
  }
  EXPECT_EQ(s.post("/v1/test/faults", {{"chatPerMinute", -1}}).code(), "invalid_input");
  EXPECT_EQ(s.post("/v1/test/faults", {{"failChunksStatus", 42}}).code(), "invalid_input");
  const Json faults = s.get("/v1/test/faults").json();
  EXPECT_EQ(faults["delayMs"], 0) << "nothing of a refused request is applied";
  EXPECT_TRUE(faults["chatFault"].is_null());
  EXPECT_EQ(faults["chatPerMinute"], 30);
}

TEST(ServiceChat, APauseBeforeEachPieceSlowsTheAnswerDown) {
  Service s;
  const std::string token = s.token();
  const std::size_t pieces = countOf(parseEvents(ask(s, token).body), "chunk");
  ASSERT_GE(pieces, 2u);
  ASSERT_EQ(s.post("/v1/test/faults", {{"chatPieceDelayMs", 100}}).status, 200);
  const auto started = std::chrono::steady_clock::now();
  const auto events = parseEvents(ask(s, token).body);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100 * pieces));
  EXPECT_EQ(countOf(events, "chunk"), pieces);
  EXPECT_EQ(events.back().name, "done");
}

}  // namespace
}  // namespace vocadra::servicetest
