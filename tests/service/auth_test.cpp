#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

TEST(ServiceAuth, RegisterThenMeShowsTheUserAndDefaultPreferences) {
  Service s;
  const Json pair = s.registerUser("Someone@Example.com ");
  ASSERT_TRUE(pair["accessToken"].is_string());
  ASSERT_TRUE(pair["refreshToken"].is_string());
  const Response me =
      s.request("GET", "/v1/auth/me", {}, Service::auth(pair["accessToken"], {"X-Hw: device-1"}));
  ASSERT_EQ(me.status, 200) << me.body;
  const Json j = me.json();
  EXPECT_EQ(j["user"]["email"], "someone@example.com");
  EXPECT_TRUE(j["user"]["emailVerifiedAt"].is_null());
  EXPECT_EQ(j["preferences"]["transcribeLanguage"], "auto");
  EXPECT_EQ(j["preferences"]["cleanupEnabled"], true);
  EXPECT_EQ(j["preferences"]["devModeEnabled"], false);
  EXPECT_EQ(j["preferences"]["meetingStorageMode"], "LOCAL");
}

TEST(ServiceAuth, BadInputTakenEmailAndWrongPasswordHaveTheirCodes) {
  Service s;
  Response r = s.post("/v1/auth/register", {{"email", "not-an-email"}, {"password", "password123"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.code(), "invalid_input");
  EXPECT_TRUE(r.json()["message"].is_string());
  r = s.post("/v1/auth/register", {{"email", "a@b.co"}, {"password", "short"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.code(), "invalid_input");
  r = s.request("POST", "/v1/auth/register", "{not json", {"Content-Type: application/json"});
  EXPECT_EQ(r.code(), "invalid_input");

  s.registerUser("a@b.co");
  r = s.post("/v1/auth/register", {{"email", "A@B.co"}, {"password", "password123"}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.code(), "email_taken");

  r = s.post("/v1/auth/login", {{"email", "a@b.co"}, {"password", "wrong-password"}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.code(), "invalid_credentials");
  r = s.post("/v1/auth/login", {{"email", "nobody@b.co"}, {"password", "password123"}});
  EXPECT_EQ(r.code(), "invalid_credentials");
  r = s.post("/v1/auth/login", {{"email", "a@b.co"}, {"password", "password123"}, {"hwHash", "hw"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.json()["accessToken"].is_string());
}

TEST(ServiceAuth, MissingOrBadBearerIs401WithTheErrorBody) {
  Service s;
  for (const Response& r :
       {s.get("/v1/auth/me"), s.get("/v1/auth/me", "vat_nonsense"), s.get("/v1/profiles", "x")}) {
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.code(), "unauthorized");
    EXPECT_TRUE(r.json()["message"].is_string());
  }
  const Response unknown = s.get("/v1/no-such-thing");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.code(), "not_found");
}

TEST(ServiceAuth, AccessTokensExpireAndRefreshRotates) {
  Service s({"--access-ttl", "1"});
  const Json pair = s.registerUser();
  EXPECT_EQ(s.get("/v1/auth/me", pair["accessToken"]).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(s.get("/v1/auth/me", pair["accessToken"]).status, 401);

  const Response refreshed = s.post("/v1/auth/refresh", {{"refreshToken", pair["refreshToken"]}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  const Json next = refreshed.json();
  EXPECT_NE(next["refreshToken"], pair["refreshToken"]);
  EXPECT_EQ(s.get("/v1/auth/me", next["accessToken"]).status, 200);

  // The used refresh token is refused, and coming back it ends the session it belonged to.
  const Response reused = s.post("/v1/auth/refresh", {{"refreshToken", pair["refreshToken"]}});
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.code(), "invalid_refresh_token");
  EXPECT_EQ(s.get("/v1/auth/me", next["accessToken"]).status, 401);
  EXPECT_EQ(s.post("/v1/auth/refresh", {{"refreshToken", next["refreshToken"]}}).status, 401);
}

TEST(ServiceAuth, AStaleRefreshTokenCannotEndTheSessionOfWhoeverSignsInNext) {
  Service s;
  const Json first = s.registerUser("first@example.com");
  const Response rotated = s.post("/v1/auth/refresh", {{"refreshToken", first["refreshToken"]}});
  ASSERT_EQ(rotated.status, 200);
  ASSERT_EQ(s.request("POST", "/v1/auth/logout", {}, Service::auth(rotated.json()["accessToken"])).status,
            204);
  // The next session made is the newest again, where an id could be taken over.
  const Json second = s.registerUser("second@example.com");
  const Response stale = s.post("/v1/auth/refresh", {{"refreshToken", first["refreshToken"]}});
  EXPECT_EQ(stale.code(), "invalid_refresh_token");
  EXPECT_EQ(s.get("/v1/auth/me", second["accessToken"]).status, 200);
  EXPECT_EQ(s.post("/v1/auth/refresh", {{"refreshToken", second["refreshToken"]}}).status, 200);
}

TEST(ServiceAuth, LogoutEndsTheSession) {
  Service s;
  const Json pair = s.registerUser();
  EXPECT_EQ(s.request("POST", "/v1/auth/logout", {}, Service::auth(pair["accessToken"])).status, 204);
  EXPECT_EQ(s.get("/v1/auth/me", pair["accessToken"]).status, 401);
  EXPECT_EQ(s.post("/v1/auth/refresh", {{"refreshToken", pair["refreshToken"]}}).status, 401);
}

TEST(ServiceAuth, EmailVerificationWithTheCodeFromTheLog) {
  Service s;
  const std::string token = s.token("v@example.com");
  EXPECT_EQ(s.post("/v1/auth/verify-email/start", Json::object(), token).status, 204);
  const Response code = s.get("/v1/test/last-code?email=v%40example.com");
  ASSERT_EQ(code.status, 200) << code.body;
  const std::string digits = code.json()["code"];
  EXPECT_EQ(digits.size(), 6u);
  EXPECT_NE(s.log().find(digits), std::string::npos) << "the code is written to the service log";

  const Response wrong =
      s.post("/v1/auth/verify-email/complete", {{"code", digits == "000000" ? "111111" : "000000"}}, token);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.code(), "invalid_code");
  EXPECT_EQ(s.post("/v1/auth/verify-email/complete", {{"code", digits}}, token).status, 204);
  EXPECT_TRUE(s.get("/v1/auth/me", token).json()["user"]["emailVerifiedAt"].is_string());
  // Used once only.
  EXPECT_EQ(s.post("/v1/auth/verify-email/complete", {{"code", digits}}, token).status, 400);
}

TEST(ServiceAuth, DeleteAccountRemovesTheUser) {
  Service s;
  const std::string token = s.token("gone@example.com");
  EXPECT_EQ(s.post("/v1/auth/delete-account", Json::object(), token).status, 204);
  EXPECT_EQ(s.get("/v1/auth/me", token).status, 401);
  EXPECT_EQ(s.post("/v1/auth/login", {{"email", "gone@example.com"}, {"password", "password123"}}).code(),
            "invalid_credentials");
  s.registerUser("gone@example.com");  // the address is free again
}

TEST(ServiceAuth, GoogleSignInIsNotConfigured) {
  Service s;
  const Response r = s.get("/v1/auth/google/start?state=abc&hw=x&next=vocadra%3A%2F%2Fauth");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.code(), "oauth_disabled");
}

TEST(ServiceAuth, TheLogHasNoSecrets) {
  Service s;
  const Json pair = s.registerUser("secret@example.com", "hunter2hunter2");
  s.get("/v1/auth/me?token=" + pair["accessToken"].get<std::string>(), pair["accessToken"]);
  s.post("/v1/auth/refresh", {{"refreshToken", pair["refreshToken"]}});
  const std::string log = s.log();
  EXPECT_EQ(log.find("hunter2hunter2"), std::string::npos);
  EXPECT_EQ(log.find(pair["accessToken"].get<std::string>()), std::string::npos);
  EXPECT_EQ(log.find(pair["refreshToken"].get<std::string>()), std::string::npos);
  EXPECT_NE(log.find("GET /v1/auth/me 200"), std::string::npos) << log;
}

}  // namespace
}  // namespace vocadra::servicetest
