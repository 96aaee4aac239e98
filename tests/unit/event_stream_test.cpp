#include "net/event_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vocadra::net {
namespace {

struct Expected {
  std::string name;
  Json data;
};

struct Outcome {
  std::vector<StreamEvent> events;
  std::size_t pending = 0;
};

Outcome feedPieces(std::string_view stream, const std::vector<std::size_t>& cuts) {
  EventStreamReader reader;
  Outcome out;
  const auto keep = [&](StreamEvent&& e) { out.events.push_back(std::move(e)); };
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    reader.feed(stream.substr(from, cut - from), keep);
    from = cut;
  }
  reader.feed(stream.substr(from), keep);
  out.pending = reader.pending();
  return out;
}

std::string describeCuts(const std::vector<std::size_t>& cuts) {
  std::string out = "cuts:";
  for (const std::size_t c : cuts) out += " " + std::to_string(c);
  return out;
}

void expectEvents(const Outcome& got, const std::vector<Expected>& want, std::size_t pending,
                  const std::string& where) {
  ASSERT_EQ(got.events.size(), want.size()) << where;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got.events[i].name, want[i].name) << where << ", event " << i;
    EXPECT_EQ(got.events[i].data, want[i].data)
        << where << ", event " << i << ": " << got.events[i].data.dump();
  }
  EXPECT_EQ(got.pending, pending) << where;
}

struct StreamCase {
  const char* what;
  std::string stream;
  std::vector<Expected> events;
  std::size_t pending = 0;
};

const std::vector<StreamCase>& streamCases() {
  static const std::vector<StreamCase> cases = {
      {"two chunks with Cyrillic letters",
       "event: chunk\ndata: {\"delta\":\"При\"}\n\nevent: chunk\ndata: {\"delta\":\"вет\"}\n\n",
       {{"chunk", {{"delta", "При"}}}, {"chunk", {{"delta", "вет"}}}}},
      {"event name trimmed on both sides",
       "event:   status \t\ndata: {\"stage\":\"cleaning\"}\n\n",
       {{"status", {{"stage", "cleaning"}}}}},
      {"zero, one and two spaces after data:",
       "event: a\ndata:x\n\nevent: b\ndata: x\n\nevent: c\ndata:  x\n\n",
       {{"a", "x"}, {"b", "x"}, {"c", " x"}}},
      {"no event line: the name is message", "data: {\"delta\":\"x\"}\n\n", {{"message", {{"delta", "x"}}}}},
      {"no data line: the empty string", "event: status\n\n", {{"status", ""}}},
      {"data that is not JSON stays text",
       "event: status\ndata: cleaning up\n\n",
       {{"status", "cleaning up"}}},
      {"data lines joined with LF before parsing",
       "event: done\ndata: {\"text\":\ndata: \"ok\"}\n\nevent: chunk\ndata: a\ndata: b\n\n",
       {{"done", {{"text", "ok"}}}, {"chunk", "a\nb"}}},
      {"CR before LF inside an event",
       "event: chunk\r\ndata: 1\r\n\nevent: chunk\r\ndata: a\r\ndata: b\r\n\n",
       {{"chunk", 1}, {"chunk", "a\nb"}}},
      {"CR LF CR LF never ends an event",
       "event: chunk\r\ndata: 1\r\n\r\nevent: chunk\r\ndata: 2\r\n\r\n",
       {},
       std::string_view("event: chunk\r\ndata: 1\r\n\r\nevent: chunk\r\ndata: 2\r\n\r\n").size()},
      {"comments and other fields are ignored",
       ": keep-alive\nid: 7\nretry: 10\nevent: status\ndata: 1\n\n",
       {{"status", 1}}},
      {"an unfinished event stays pending",
       "event: chunk\ndata: 1\n\nevent: chunk\ndata: 2\n",
       {{"chunk", 1}},
       std::string_view("event: chunk\ndata: 2\n").size()},
      {"runs of LF", "\n\n\nevent: b\ndata: 2\n\n\n\n", {{"message", ""}, {"b", 2}, {"message", ""}}},
      {"the last event line wins; a bare field name is ignored",
       "event: a\nevent: b\nevent\ndata: 1\n\n",
       {{"b", 1}}},
      {"invalid UTF-8 is replaced inside the event",
       "event: chunk\ndata: \"a\xFF\xE2\x82z\"\n\n",
       {{"chunk", "a\xEF\xBF\xBD\xEF\xBF\xBDz"}}},
  };
  return cases;
}

TEST(EventStreamReader, GivesTheSameEventsHoweverTheBytesAreSplit) {
  for (const StreamCase& c : streamCases()) {
    SCOPED_TRACE(c.what);
    const std::size_t n = c.stream.size();
    expectEvents(feedPieces(c.stream, {}), c.events, c.pending, "one piece");
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < n; ++i) everyByte.push_back(i);
    expectEvents(feedPieces(c.stream, everyByte), c.events, c.pending, "byte by byte");
    // Three pieces cut at every pair of places, empty pieces included.
    for (std::size_t i = 0; i <= n; ++i)
      for (std::size_t j = i; j <= n; ++j) {
        const std::vector<std::size_t> cuts{i, j};
        expectEvents(feedPieces(c.stream, cuts), c.events, c.pending, describeCuts(cuts));
        if (::testing::Test::HasFailure()) return;  // one failing split says it all
      }
  }
}

TEST(EventStreamReader, EventsComeOutAsSoonAsTheirBlankLineArrives) {
  EventStreamReader reader;
  std::vector<std::string> names;
  const auto keep = [&](StreamEvent&& e) { names.push_back(e.name); };
  reader.feed("event: a\ndata: 1\n", keep);
  EXPECT_TRUE(names.empty());
  reader.feed("\nevent: b\ndata: 2\n\nevent: c\n", keep);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reader.pending(), std::string_view("event: c\n").size());
  reader.feed("\n", keep);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(reader.pending(), 0u);
}

TEST(EventStreamUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ASCII longer than a word", "plain ASCII longer than a word"},
      {"При\xF0\x9F\x98\x80вет", "При\xF0\x9F\x98\x80вет"},  // two- and four-byte letters kept
      {"\xC3", r},                                           // cut short at the end
      {"\xE2\x82", r},                                       // a three-byte letter missing its last byte
      {"\xF0\x9F\x98"
       "A",
       r + "A"},                            // four-byte letter cut short, then ASCII
      {"\xE0\x80\x80", r + r + r},          // overlong: E0 wants A0..BF next
      {"\xC0\xAF", r + r},                  // C0 and C1 never start a letter
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\xFF\x80", r + r + r},          // bytes that never occur
      {"12345678\xFF"
       "12345678",
       "12345678" + r + "12345678"},           // around the word-at-a-time path
      {"1234567\xD0\x9F", "1234567\xD0\x9F"},  // a letter straddling a word boundary
      {"\xD0\x9F\xD0", "\xD0\x9F" + r},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeUtf8Lossy(c.in), c.out) << ::testing::PrintToString(c.in);
}

}  // namespace
}  // namespace vocadra::net
