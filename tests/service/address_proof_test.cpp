// Registering an address proves nothing about it; a one-time code sent to it does. These tests play the
// pre-registration takeover: someone registers another person's address with a password of their own,
// and the address owner later signs in by a code sent there.
#include <functional>

#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

constexpr const char* kAddress = "owner@example.com";
constexpr const char* kRegistrantPassword = "registrant-1";

Response form(const Service& s, const std::string& path, const std::string& body) {
  return s.request("POST", path, body, {"Content-Type: application/x-www-form-urlencoded"});
}

std::string lastCode(const Service& s) {
  return s.get("/v1/test/last-code?email=owner%40example.com").json().value("code", "");
}

std::string tokenFrom(const Response& redirect) {
  const auto location = redirect.headers.find("location");
  if (location == redirect.headers.end()) return "";
  const auto at = location->second.find("token=");
  if (at == std::string::npos) return "";
  const std::string rest = location->second.substr(at + 6);
  return rest.substr(0, rest.find('&'));
}

// The ways the address owner shows a code sent to the address on the web pages; each gives the new
// session's access token.
struct Proof {
  const char* name;
  std::function<std::string(const Service&)> prove;
};

const std::vector<Proof>& proofs() {
  static const std::vector<Proof> all = {
      {"code sign-in",
       [](const Service& s) {
         EXPECT_EQ(form(s, "/auth/code/start", "email=owner%40example.com&state=st").status, 200);
         const Response r =
             form(s, "/auth/code/complete", "email=owner%40example.com&state=st&code=" + lastCode(s));
         EXPECT_EQ(r.status, 303) << r.body;
         return tokenFrom(r);
       }},
      {"password reset",
       [](const Service& s) {
         EXPECT_EQ(form(s, "/auth/reset/start", "email=owner%40example.com&state=st").status, 200);
         const Response r =
             form(s, "/auth/reset/complete",
                  "email=owner%40example.com&state=st&password=owners-own-1&code=" + lastCode(s));
         EXPECT_EQ(r.status, 303) << r.body;
         return tokenFrom(r);
       }},
  };
  return all;
}

TEST(ServiceAddressProof, TheOwnerProvingANeverProvenAddressShutsItsRegistrantOut) {
  for (const Proof& proof : proofs()) {
    SCOPED_TRACE(proof.name);
    Service s;
    // The registrant: two sessions, the password, and an outside account linked to this one.
    const Json first = s.registerUser(kAddress, kRegistrantPassword);
    const Response second =
        s.post("/v1/auth/login", {{"email", kAddress}, {"password", kRegistrantPassword}});
    ASSERT_EQ(second.status, 200);
    ASSERT_EQ(linkLocalAccount(s, first["accessToken"], "asana").status, 200);

    // Registering the address again hands out nothing of the existing account.
    const Response again = s.post("/v1/auth/register", {{"email", kAddress}, {"password", "owners-own-1"}});
    EXPECT_EQ(again.code(), "email_taken");
    EXPECT_FALSE(again.json().contains("accessToken"));

    const std::string owner = proof.prove(s);
    ASSERT_FALSE(owner.empty());
    const Json me = s.get("/v1/auth/me", owner).json();
    EXPECT_EQ(me["user"]["email"], kAddress);
    EXPECT_TRUE(me["user"]["emailVerifiedAt"].is_string());

    for (const Json& pair : {first, second.json()}) {
      EXPECT_EQ(s.get("/v1/meeting", pair["accessToken"]).status, 401) << "the registrant's session ended";
      EXPECT_EQ(s.post("/v1/auth/refresh", {{"refreshToken", pair["refreshToken"]}}).status, 401);
    }
    EXPECT_EQ(s.post("/v1/auth/login", {{"email", kAddress}, {"password", kRegistrantPassword}}).code(),
              "invalid_credentials");
    EXPECT_EQ(s.get("/v1/integrations/asana", owner).json()["connected"], false)
        << "what the registrant linked could carry the owner's meetings away";
    EXPECT_EQ(s.get("/v1/meeting", owner).status, 200);
  }
}

TEST(ServiceAddressProof, ACodeSignInIntoAProvenAccountLeavesItsPasswordAndSessions) {
  Service s;
  const std::string app = s.token(kAddress);
  ASSERT_EQ(s.post("/v1/auth/verify-email/start", Json::object(), app).status, 204);
  ASSERT_EQ(s.post("/v1/auth/verify-email/complete", {{"code", lastCode(s)}}, app).status, 204);

  const std::string web = proofs().front().prove(s);
  EXPECT_EQ(s.get("/v1/auth/me", web).json()["user"]["email"], kAddress);
  EXPECT_EQ(s.get("/v1/auth/me", app).status, 200) << "signing in on the web keeps the app signed in";
  EXPECT_EQ(s.post("/v1/auth/login", {{"email", kAddress}, {"password", "password123"}}).status, 200);
}

}  // namespace
}  // namespace vocadra::servicetest
