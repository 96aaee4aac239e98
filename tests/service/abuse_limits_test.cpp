// The bounds on what one client can make the service store or compute: new accounts per client
// address, meetings per user, and the memory of password hashing under a flood of sign-ins.
#include <functional>

#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

Response registration(const Service& s, const std::string& email) {
  return s.post("/v1/auth/register", {{"email", email}, {"password", "password123"}});
}

TEST(ServiceAbuseLimits, AnAddressRegistersOnlySoManyAccountsAnHour) {
  Service s({"--registrations-per-address", "3"});
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(registration(s, "u" + std::to_string(i) + "@example.com").status, 200);
  EXPECT_EQ(registration(s, "u0@example.com").code(), "email_taken") << "a taken address is answered as such";
  Response refused = registration(s, "u3@example.com");
  EXPECT_EQ(refused.status, 429) << refused.body;
  EXPECT_EQ(refused.code(), "rate_limited");
  const int wait = std::stoi(refused.headers["retry-after"]);
  EXPECT_GT(wait, 3000);
  EXPECT_LE(wait, 3600);
  EXPECT_EQ(refused.json()["details"]["retryAfterSeconds"], wait);
  EXPECT_EQ(s.post("/v1/auth/login", {{"email", "u3@example.com"}, {"password", "password123"}}).status, 401)
      << "no account was made";
  s.sourceAddress = "127.0.0.2";
  EXPECT_EQ(registration(s, "u3@example.com").status, 200) << "another address has its own count";
}

TEST(ServiceAbuseLimits, AUserStartsOnlySoManyMeetingsAnHourDeletedOnesIncluded) {
  Service s({"--meetings-per-hour", "3"});
  const std::string token = s.token("busy@example.com");
  const auto initiate = [&](const std::string& t) {
    return s.post("/v1/meeting/initiate", {{"source", "VOICE_NOTE"}}, t);
  };
  for (int i = 0; i < 3; ++i) {
    const Response r = initiate(token);
    ASSERT_EQ(r.status, 200) << r.body;
    if (i == 0)
      EXPECT_EQ(s.request("DELETE", "/v1/meeting/" + r.json()["meetingId"].get<std::string>(), {},
                          Service::auth(token))
                    .status,
                204);
  }
  Response refused = initiate(token);
  EXPECT_EQ(refused.status, 429) << refused.body;
  EXPECT_EQ(refused.code(), "rate_limited");
  EXPECT_FALSE(refused.headers["retry-after"].empty());
  EXPECT_EQ(s.get("/v1/meeting?source=VOICE_NOTE", token).json()["meetings"].size(), 2u) << "none was stored";
  EXPECT_EQ(initiate(s.token("other@example.com")).status, 200) << "another user has their own count";
}

// The most memory the process has held so far, in MiB.
long peakMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

TEST(ServiceAbuseLimits, PasswordHashesSideBySideStayWithinTheirSlots) {
  // Each argon2id hash holds 64 MiB while it runs: sixteen at once would be a whole gigabyte.
  constexpr int kAtOnce = 16;
  const struct {
    const char* name;
    std::function<Response(const Service&, int)> request;
  } floods[] = {
      {"registrations",
       [](const Service& s, int i) { return registration(s, std::to_string(i) + "@example.com"); }},
      {"sign-ins",
       [](const Service& s, int) {
         return s.post("/v1/auth/login", {{"email", "known@example.com"}, {"password", "password123"}});
       }},
  };
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.name);
    Service s({"--max-concurrent-hashes", "2", "--registrations-per-address", "100"});
    registration(s, "known@example.com");
    const long before = peakMiB(s.pid());
    ASSERT_GT(before, 0);
    std::vector<std::thread> clients;
    std::vector<long> statuses(kAtOnce);
    for (int i = 0; i < kAtOnce; ++i)
      clients.emplace_back([&, i] { statuses[i] = flood.request(s, i).status; });
    for (auto& c : clients) c.join();
    for (int i = 0; i < kAtOnce; ++i) EXPECT_EQ(statuses[i], 200) << i;
    const long grown = peakMiB(s.pid()) - before;
    EXPECT_LT(grown, 3 * 64) << "two hashes at a time, not " << kAtOnce;
  }
}

}  // namespace
}  // namespace vocadra::servicetest
