// A service behind a reverse proxy sees every request come from the proxy; with --trusted-proxy the
// client is the address the proxy itself added to X-Forwarded-For, and only that proxy is believed.

#include "raw_client.h"
#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

TEST(ServiceTrustedProxy, TheLastHopATrustedProxyForwardsIsTheClient) {
  Service s({"--trusted-proxy", "127.0.0.2", "--auth-failures-per-address", "2",
             "--auth-failures-per-account", "0", "--max-connections-per-address", "2"});
  // Failed sign-ins are counted per client address: which address a request is put down to shows there.
  const struct {
    const char* from;
    const char* forwarded;  // empty: no header
    long status;
    const char* why;
  } steps[] = {
      {"127.0.0.2", "198.51.100.1", 401, "a client behind the proxy"},
      {"127.0.0.2", "198.51.100.1", 401, "its second failure"},
      {"127.0.0.2", "198.51.100.1", 429, "at its cap"},
      {"127.0.0.2", "198.51.100.1, 198.51.100.2", 401,
       "another client: what it wrote itself is not believed"},
      {"127.0.0.2", "198.51.100.9, 198.51.100.1", 429, "nor can a capped client name another first hop"},
      {"127.0.0.2", "", 401, "the proxy's own request"},
      {"127.0.0.2", "not an address", 401, "an unreadable hop: the proxy's again"},
      {"127.0.0.2", "", 429, "the proxy's address at its cap"},
      {"127.0.0.3", "198.51.100.3", 401, "an untrusted sender's header is ignored"},
      {"127.0.0.3", "198.51.100.4", 401, "so its failures add up"},
      {"127.0.0.3", "198.51.100.5", 429, "under its own address"},
  };
  for (const auto& step : steps) {
    s.sourceAddress = step.from;
    std::vector<std::string> headers = {"Content-Type: application/json"};
    if (*step.forwarded) headers.push_back(std::string("X-Forwarded-For: ") + step.forwarded);
    const Response r = s.request("POST", "/v1/auth/login",
                                 R"({"email":"nobody@example.com","password":"wrong-password"})", headers);
    EXPECT_EQ(r.status, step.status) << step.why << ": " << r.body;
  }

  // The proxy carries many clients' connections: the per-address cap is not its.
  std::vector<std::unique_ptr<RawClient>> held;
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"})
    held.push_back(std::make_unique<RawClient>(s.port(), from));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.sourceAddress = "127.0.0.2";
  EXPECT_EQ(s.get("/v1/releases").status, 200);
  s.sourceAddress = "127.0.0.3";
  EXPECT_EQ(s.get("/v1/releases").status, 503);
}

TEST(ServiceTrustedProxy, OnlyAddressesAreTrusted) {
  for (const char* bad : {"localhost", "127.0.0.0/8", "", "1.2.3.4.5"}) {
    EXPECT_THROW(Service({"--trusted-proxy", bad}), std::runtime_error) << bad;
  }
}

}  // namespace
}  // namespace vocadra::servicetest
