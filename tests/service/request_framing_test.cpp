// Where one request ends and the next begins on a kept-alive connection: whatever could be read as a
// request hidden in another (an unread body, a head the service and a proxy could split differently, a
// broken request line) must end the connection after one answer.

#include <regex>

#include "raw_client.h"
#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

// The status of every answer in what a connection received.
std::vector<int> statusesIn(const std::string& bytes) {
  std::vector<int> out;
  const std::regex status("HTTP/1\\.1 (\\d{3}) ");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), status); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

std::string withBody(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& more = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + more +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ServiceRequestFraming, AnUnreadBodyOrABrokenRequestEndsTheConnection) {
  Service s;
  // Answered 200 when it runs: the request that must never be served from inside another.
  const std::string hidden = "GET /v1/test/engine HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string refresh =
      "POST /v1/auth/refresh HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> statuses;
  } cases[] = {
      {"a GET with a body", withBody("GET", "/v1/releases", hidden), {200}},
      {"a HEAD with a body", withBody("HEAD", "/v1/releases", hidden), {200}},
      {"an OPTIONS with a body", withBody("OPTIONS", "/v1/releases", hidden), {404}},
      {"an unreadable request line", "NONSENSE\r\n" + hidden, {400}},
      {"a request line ending in a bare LF", "GET /v1/releases HTTP/1.1\n" + hidden, {400}},
      {"a header line ending in a bare LF", "GET /v1/releases HTTP/1.1\r\nX-A: 1\n\r\n" + hidden, {400}},
      {"a folded header line", "GET /v1/releases HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n" + hidden, {400}},
      {"a space before a header's colon",
       "POST /v1/auth/refresh HTTP/1.1\r\nHost: x\r\nContent-Length : 2\r\n\r\n{}" + hidden,
       {400}},
      {"a length and a chunked coding",
       refresh + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
       {400}},
      {"two different lengths",
       refresh + "Content-Length: 2\r\nContent-Length: 44\r\n\r\n{}" + hidden,
       {400}},
      {"a coding other than chunked",
       refresh + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + hidden,
       {400}},
      {"a chunk not followed by CRLF",
       refresh + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}X\r\n" + hidden,
       {400}},
      {"a body refused before it is read",
       withBody("POST", "/v1/auth/refresh", std::string(70'000, ' ')) + hidden,
       {413}},
      {"a POST without a length has no body: what follows is the next request",
       "POST /v1/auth/refresh HTTP/1.1\r\nHost: x\r\n\r\n" +
           withBody("GET", "/v1/releases", "", "Connection: close\r\n"),
       {400, 200}},
      {"requests one after another are all answered",
       hidden + withBody("POST", "/v1/auth/refresh", "{}") +
           withBody("GET", "/v1/releases", "", "Connection: close\r\n"),
       {200, 400, 200}},
  };
  for (const auto& c : cases) {
    RawClient client(s.port());
    client.send(c.bytes);
    const std::string answer = client.readAll(std::chrono::seconds(3));
    EXPECT_EQ(statusesIn(answer), c.statuses) << c.name << ":\n" << answer.substr(0, 600);
    EXPECT_TRUE(client.closedByPeer()) << c.name;
  }
  EXPECT_EQ(s.get("/v1/test/engine").json().value("name", ""), "scripted") << "the service is still there";
}

TEST(ServiceRequestFraming, AMalformedRequestIsLoggedOnce) {
  Service s;
  RawClient client(s.port());
  client.send("NONSENSE\r\nX-A: 1\r\nX-B: 2\r\nX-C: 3\r\n\r\n");
  EXPECT_EQ(statusesIn(client.readAll(std::chrono::seconds(3))), std::vector<int>{400});
  // A request's line is written once its answer has gone out; the bound check then asks for the next one.
  EXPECT_EQ(s.get("/v1/releases").status, 200);
  std::string log;
  for (int i = 0; i < 50 && log.find("GET /v1/releases 200") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = s.log();
  }
  int about = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" 400 ") != std::string::npos || line.find("malformed") != std::string::npos) ++about;
  EXPECT_EQ(about, 1) << log;
}

}  // namespace
}  // namespace vocadra::servicetest
