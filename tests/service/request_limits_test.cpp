#include <atomic>
#include <functional>
#include <memory>

#include "raw_client.h"
#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

struct Answer {
  long status = 0;
  std::string body;
};

Answer viaCurl(const Response& r) {
  return {r.status, r.body};
}

// Sends a whole request through a raw connection and reads the answer.
Answer viaRaw(const Service& s, const std::string& head, const std::string& body) {
  RawClient c(s.port());
  c.send(head + body);
  const std::string answer = c.readAll();
  const auto bodyAt = answer.find("\r\n\r\n");
  return {statusOf(answer), bodyAt == std::string::npos ? "" : answer.substr(bodyAt + 4)};
}

std::string chunked(const std::string& payload) {
  std::string out;
  for (std::size_t at = 0; at < payload.size(); at += 1000) {
    const std::string piece = payload.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string codeOf(const std::string& body) {
  const Json j = Json::parse(body, nullptr, false);
  return j.is_object() ? j.value("code", "") : "";
}

TEST(ServiceRequestLimits, BodiesOverTheirEndpointsLimitAndDeepJsonAreRefused) {
  Service s;
  const std::string token = s.token();
  const std::string json = "Content-Type: application/json";
  const std::string head = "POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const struct {
    const char* name;
    std::function<Answer()> send;
    long status;
    const char* code;
  } cases[] = {
      {"100 kB of brackets to refresh, no sign-in needed",
       [&] { return viaCurl(s.request("POST", "/v1/auth/refresh", std::string(100'000, '['), {json})); }, 413,
       "too_large"},
      {"a sign-in with a member nested 10000 deep, within the byte limit",
       [&] {
         const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
         return viaCurl(s.request(
             "POST", "/v1/auth/login",
             R"({"email": "user@example.com", "password": "password123", "extra": )" + deep + "}", {json}));
       },
       400, "invalid_input"},
      {"brackets inside a text do not nest",
       [&] {
         return viaCurl(s.post("/v1/auth/refresh", {{"refreshToken", std::string(5'000, '[')}}));
       },
       401, "invalid_refresh_token"},
      {"a chunked body over the limit",
       [&] {
         return viaRaw(s, head + "Transfer-Encoding: chunked\r\n\r\n", chunked(std::string(100'000, ' ')));
       },
       413, "too_large"},
      {"a body over the limit announced with Expect: 100-continue is refused unsent",
       [&] {
         return viaRaw(s,
                       "POST /v1/meeting/mt_x/chunk HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n"
                       "Content-Type: multipart/form-data; boundary=b\r\nExpect: 100-continue\r\n\r\n",
                       "");
       },
       413, "too_large"},
      {"a meeting chunk past its size and framing",
       [&] {
         const std::vector<Part> parts = {
             {"chunkIndex", "0"},
             {"chunk", std::string(4 * 1024 * 1024 + 70'000, 'a'), "chunk-0", "application/octet-stream"}};
         return viaCurl(s.multipart("/v1/meeting/mt_x/chunk", parts, token));
       },
       413, "too_large"},
      {"a long transcript for the chat is within its limit",
       [&] {
         return viaCurl(s.post("/v1/meeting/chat",
                               {{"meetingId", "mt_x"},
                                {"transcript", std::string(2'000'000, 'a') + ". We must ship the fix."},
                                {"messages", {{{"role", "user"}, {"content", "Какие задачи?"}}}}},
                               token));
       },
       200, ""},
  };
  for (const auto& c : cases) {
    const Answer a = c.send();
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body.substr(0, 200);
    if (*c.code) EXPECT_EQ(codeOf(a.body), c.code) << c.name;
  }
  // The service is still there for everyone.
  EXPECT_EQ(s.get("/v1/auth/me", token).status, 200);
}

TEST(ServiceConnections, SlowRequestHeadsHoldNoWorkerAndEndAtTheirDeadline) {
  Service s({"--head-timeout", "2", "--workers", "4"});
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<RawClient>(s.port()));
    slow.back()->send("POST /v1/auth/login HTTP/1.1\r\nHost: x\r\n");
  }
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      for (auto& c : slow) c->send("X");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const Response r = s.request("GET", "/v1/releases", {}, {}, nullptr, 10);
  EXPECT_EQ(r.status, 200) << "curl: " << r.curl;
  for (auto& c : slow) {
    const std::string answer = c->readAll();
    EXPECT_EQ(statusOf(answer), 408) << answer;
    EXPECT_NE(answer.find("request_timeout"), std::string::npos);
  }
  trickling = false;
  trickle.join();
}

TEST(ServiceConnections, OneAddressHoldsAtMostItsConnections) {
  Service s({"--max-connections-per-address", "5"});
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<RawClient>(s.port(), "127.0.0.2"));
  RawClient extra(s.port(), "127.0.0.2");
  const std::string refused = extra.readAll();
  EXPECT_EQ(statusOf(refused), 503) << refused;
  EXPECT_NE(refused.find("too_many_connections"), std::string::npos);
  EXPECT_EQ(s.get("/v1/releases").status, 200) << "other addresses are served";

  // A connection that ends frees its place.
  held.pop_back();
  long status = 0;
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    RawClient again(s.port(), "127.0.0.2");
    again.send("GET /v1/releases HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    status = statusOf(again.readAll());
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 200);
}

TEST(ServiceConnections, TrickledBodiesFromManyAddressesLeaveWorkersForOthers) {
  Service s({"--workers", "8", "--head-timeout", "2"});
  // Whole heads, then a byte of the body now and then: small JSON bodies and large uploads, four of each
  // from each of four addresses, twice as many requests as there are workers.
  const std::string small =
      "POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
      "100\r\n\r\n{";
  const std::string large =
      "POST /v1/dictate HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer x\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1000000\r\n\r\n--b";
  std::vector<std::unique_ptr<RawClient>> trickling;
  for (int address = 2; address <= 5; ++address)
    for (int i = 0; i < 4; ++i) {
      trickling.push_back(std::make_unique<RawClient>(s.port(), "127.0.0." + std::to_string(address)));
      trickling.back()->send(i % 2 ? small : large);
    }
  std::atomic<bool> on{true};
  std::thread trickle([&] {
    while (on) {
      for (auto& c : trickling) c->send(" ");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // so they are in first
  s.sourceAddress = "127.0.0.6";
  const Response page = s.request("GET", "/v1/releases", {}, {}, nullptr, 5);
  EXPECT_EQ(page.status, 200) << "curl: " << page.curl;
  const Response login =
      s.request("POST", "/v1/auth/login", R"({"email":"a@example.com","password":"wrong-one"})",
                {"Content-Type: application/json"}, nullptr, 5);
  EXPECT_EQ(login.status, 401) << "curl: " << login.curl;
  // The small bodies end at the head's deadline, the large ones when they fall behind the least rate.
  for (std::size_t i = 0; i < trickling.size(); ++i) {
    const std::string answer = trickling[i]->readAll(std::chrono::seconds(20));
    EXPECT_EQ(statusOf(answer), 408) << (i % 2 ? "small " : "large ") << i << ": " << answer;
  }
  on = false;
  trickle.join();
}

TEST(ServiceConnections, HeldConnectionsOfManyAddressesMakeRoomForANewClient) {
  // The default caps, 64 connections per address and 640 in all; the held ones outlast their making.
  Service s({"--head-timeout", "60"});
  const struct {
    const char* name;
    std::string sent;
  } cases[] = {{"silent", ""}, {"with an unfinished head", "GET /v1/releases HTTP/1.1\r\n"}};
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<RawClient>> held;
    for (int address = 1; address <= 10; ++address)
      for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<RawClient>(s.port(), "127.0.1." + std::to_string(address)));
        if (!c.sent.empty()) held.back()->send(c.sent);
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all of them taken in
    s.sourceAddress = "127.0.2.1";
    const Response r = s.request("GET", "/v1/releases", {}, {}, nullptr, 5);
    EXPECT_EQ(r.status, 200) << c.name << ": curl " << r.curl;
    int closed = 0;
    for (auto& h : held) closed += h->closedByPeer();
    EXPECT_EQ(closed, 1) << c.name << ": one held connection made room";
    held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // their places are free again
  }
}

}  // namespace
}  // namespace vocadra::servicetest
