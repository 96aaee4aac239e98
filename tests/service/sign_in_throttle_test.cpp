#include <functional>

#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

Response form(const Service& s, const std::string& path, const std::string& body) {
  return s.request("POST", path, body, {"Content-Type: application/x-www-form-urlencoded"});
}

std::string lastCode(const Service& s, const std::string& email) {
  return s.get("/v1/test/last-code?email=" + email).json().value("code", "");
}

std::string wrongTo(const std::string& code) {
  return code == "000000" ? "111111" : "000000";
}

// One way of proving who one is: `attempt` tries it with the right or a wrong secret for the account
// "victim@example.com" (asking for a fresh code first where there is one), after `prepare`.
struct WayIn {
  const char* name;
  std::function<std::string(const Service&)> prepare;  // gives a bearer token where the way needs one
  std::function<Response(const Service&, const std::string& token, bool right)> attempt;
  long wrongStatus;
  long rightStatus;
};

const std::vector<WayIn>& waysIn() {
  static const std::vector<WayIn> ways = {
      {"app login",
       [](const Service& s) {
         s.registerUser("victim@example.com", "right-password");
         return std::string();
       },
       [](const Service& s, const std::string&, bool right) {
         return s.post("/v1/auth/login", {{"email", "victim@example.com"},
                                          {"password", right ? "right-password" : "wrong-password"}});
       },
       401, 200},
      {"web password",
       [](const Service& s) {
         s.registerUser("victim@example.com", "right-password");
         return std::string();
       },
       [](const Service& s, const std::string&, bool right) {
         return form(s, "/auth/password",
                     std::string("email=victim%40example.com&state=st&password=") +
                         (right ? "right-password" : "wrong-password"));
       },
       401, 303},
      {"web one-time code, a new code each time", [](const Service&) { return std::string(); },
       [](const Service& s, const std::string&, bool right) {
         EXPECT_EQ(form(s, "/auth/code/start", "email=victim%40example.com&state=st").status, 200);
         const std::string code = lastCode(s, "victim%40example.com");
         return form(s, "/auth/code/complete",
                     "email=victim%40example.com&state=st&code=" + (right ? code : wrongTo(code)));
       },
       400, 303},
      {"web password reset, a new code each time",
       [](const Service& s) {
         s.registerUser("victim@example.com", "right-password");
         return std::string();
       },
       [](const Service& s, const std::string&, bool right) {
         EXPECT_EQ(form(s, "/auth/reset/start", "email=victim%40example.com&state=st").status, 200);
         const std::string code = lastCode(s, "victim%40example.com");
         return form(s, "/auth/reset/complete",
                     "email=victim%40example.com&state=st&password=new-password-1&code=" +
                         (right ? code : wrongTo(code)));
       },
       400, 303},
      {"e-mail verification, a new code each time",
       [](const Service& s) { return s.token("victim@example.com"); },
       [](const Service& s, const std::string& token, bool right) {
         EXPECT_EQ(s.post("/v1/auth/verify-email/start", Json::object(), token).status, 204);
         const std::string code = lastCode(s, "victim%40example.com");
         return s.post("/v1/auth/verify-email/complete", {{"code", right ? code : wrongTo(code)}}, token);
       },
       400, 204},
  };
  return ways;
}

TEST(ServiceSignInThrottle, AtTheAccountsCapEvenTheRightSecretIsRefused) {
  for (const WayIn& way : waysIn()) {
    SCOPED_TRACE(way.name);
    Service s({"--auth-failures-per-account", "3", "--auth-failures-per-address", "100"});
    const std::string token = way.prepare(s);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(way.attempt(s, token, false).status, way.wrongStatus) << i;
    Response refused = way.attempt(s, token, true);
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_FALSE(refused.headers["retry-after"].empty());
    if (refused.headers["content-type"].rfind("application/json", 0) == 0) {
      EXPECT_EQ(refused.code(), "rate_limited");
      EXPECT_GT(refused.json()["details"]["retryAfterSeconds"].get<int>(), 0);
    } else {
      EXPECT_NE(refused.body.find("Слишком много попыток. Попробуйте позже"), std::string::npos);
    }
    EXPECT_TRUE(refused.headers.find("location") == refused.headers.end()) << "no way into the account";
  }
}

TEST(ServiceSignInThrottle, BelowTheCapTheRightSecretStillWorks) {
  for (const WayIn& way : waysIn()) {
    SCOPED_TRACE(way.name);
    Service s({"--auth-failures-per-account", "3", "--auth-failures-per-address", "100"});
    const std::string token = way.prepare(s);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(way.attempt(s, token, false).status, way.wrongStatus);
    EXPECT_EQ(way.attempt(s, token, true).status, way.rightStatus);
  }
}

TEST(ServiceSignInThrottle, AnAddressAtItsCapIsRefusedForEveryAccountAndOthersAreNot) {
  Service s({"--auth-failures-per-address", "3", "--auth-failures-per-account", "100"});
  s.registerUser("mine@example.com", "right-password");
  for (const char* email : {"a@example.com", "b@example.com", "c@example.com"})
    EXPECT_EQ(s.post("/v1/auth/login", {{"email", email}, {"password", "guess-guess"}}).status, 401);
  const Json right = {{"email", "mine@example.com"}, {"password", "right-password"}};
  EXPECT_EQ(s.post("/v1/auth/login", right).code(), "rate_limited");
  s.sourceAddress = "127.0.0.2";
  EXPECT_EQ(s.post("/v1/auth/login", right).status, 200);
}

TEST(ServiceSignInThrottle, OnlyFailuresCountAndTheyLeaveTheWindow) {
  Service s(
      {"--auth-failures-per-address", "2", "--auth-failures-per-account", "2", "--auth-failure-window", "4"});
  s.registerUser("user@example.com", "right-password");
  const Json right = {{"email", "user@example.com"}, {"password", "right-password"}};
  const Json wrong = {{"email", "user@example.com"}, {"password", "wrong-password"}};
  // Signing in again and again, as the app and its tests do, never meets the cap.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(s.post("/v1/auth/login", right).status, 200) << i;
  EXPECT_EQ(s.post("/v1/auth/login", wrong).status, 401);
  EXPECT_EQ(s.post("/v1/auth/login", wrong).status, 401);
  EXPECT_EQ(s.post("/v1/auth/login", right).status, 429);
  std::this_thread::sleep_for(std::chrono::milliseconds(4200));
  EXPECT_EQ(s.post("/v1/auth/login", right).status, 200);
}

TEST(ServiceSignInThrottle, SigningInWithTheKnownPasswordBuysNoMoreGuessesAtTheCode) {
  // Whoever registered an address knows its password; the verification code goes to the address.
  Service s({"--auth-failures-per-account", "3", "--auth-failures-per-address", "100"});
  const std::string token = s.token("victim@example.com");
  const Json password = {{"email", "victim@example.com"}, {"password", "password123"}};
  const auto guess = [&](bool right) {
    EXPECT_EQ(s.post("/v1/auth/verify-email/start", Json::object(), token).status, 204);
    const std::string code = lastCode(s, "victim%40example.com");
    return s.post("/v1/auth/verify-email/complete", {{"code", right ? code : wrongTo(code)}}, token);
  };
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(guess(false).code(), "invalid_code") << round;
    EXPECT_EQ(s.post("/v1/auth/login", password).status, 200) << round;
  }
  EXPECT_EQ(guess(true).code(), "rate_limited");
  EXPECT_EQ(s.post("/v1/auth/login", password).status, 200) << "wrong codes do not lock the password out";
}

// A session of the account "<name>@example.com", made the first time it is asked for.
std::string sessionOf(const Service& s, const std::string& name) {
  const Json credentials = {{"email", name + "@example.com"}, {"password", "right-password"}};
  Response r = s.post("/v1/auth/register", credentials);
  if (r.code() == "email_taken") r = s.post("/v1/auth/login", credentials);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json().value("accessToken", "");
}

// Every way a client makes the service send a code to "<name>@example.com".
struct CodeAsk {
  const char* name;
  std::function<long(const Service&, const std::string& name)> ask;
};

TEST(ServiceSignInThrottle, CodesToAMailboxAndFromAnAddressAreBoundedPerHour) {
  const CodeAsk asks[] = {
      {"web sign-in by code",
       [](const Service& s, const std::string& name) {
         return form(s, "/auth/code/start", "email=" + name + "%40example.com&state=st").status;
       }},
      {"web password reset, an account that exists",
       [](const Service& s, const std::string& name) {
         sessionOf(s, name);
         return form(s, "/auth/reset/start", "email=" + name + "%40example.com&state=st").status;
       }},
      {"web password reset, no such account (the same answers)",
       [](const Service& s, const std::string& name) {
         return form(s, "/auth/reset/start", "email=" + name + "%40example.com&state=st").status;
       }},
      {"e-mail verification",
       [](const Service& s, const std::string& name) {
         return s.post("/v1/auth/verify-email/start", Json::object(), sessionOf(s, name)).status;
       }},
  };
  for (const CodeAsk& way : asks) {
    SCOPED_TRACE(way.name);
    {
      Service s({"--codes-per-mailbox", "2", "--codes-per-address", "100"});
      EXPECT_NE(way.ask(s, "victim"), 429);
      EXPECT_NE(way.ask(s, "victim"), 429);
      EXPECT_EQ(way.ask(s, "victim"), 429) << "the third code in an hour to one mailbox";
      s.sourceAddress = "127.0.0.2";
      EXPECT_EQ(way.ask(s, "victim"), 429) << "a mailbox's count does not depend on who asks";
      EXPECT_NE(way.ask(s, "other"), 429) << "another mailbox has its own count";
    }
    {
      Service s({"--codes-per-mailbox", "100", "--codes-per-address", "2"});
      EXPECT_NE(way.ask(s, "a"), 429);
      EXPECT_NE(way.ask(s, "b"), 429);
      EXPECT_EQ(way.ask(s, "c"), 429) << "the third code in an hour asked from one address";
      s.sourceAddress = "127.0.0.2";
      EXPECT_NE(way.ask(s, "c"), 429) << "another address has its own count";
    }
  }
}

TEST(ServiceSignInThrottle, ARefusedCodeSaysWhenToComeBackAndSendsNothing) {
  Service s({"--codes-per-mailbox", "1"});
  ASSERT_EQ(form(s, "/auth/code/start", "email=v%40example.com&state=st").status, 200);
  const std::string first = lastCode(s, "v%40example.com");
  Response page = form(s, "/auth/code/start", "email=v%40example.com&state=st");
  EXPECT_EQ(page.status, 429);
  EXPECT_GT(std::stoi(page.headers["retry-after"]), 3000);
  EXPECT_NE(page.body.find("Слишком много кодов. Попробуйте позже"), std::string::npos) << page.body;
  EXPECT_EQ(lastCode(s, "v%40example.com"), first) << "the code already sent stays the one that works";
  EXPECT_EQ(form(s, "/auth/code/complete", "email=v%40example.com&state=st&code=" + first).status, 303);

  const std::string token = s.token("w@example.com");
  EXPECT_EQ(s.post("/v1/auth/verify-email/start", Json::object(), token).status, 204);
  Response api = s.post("/v1/auth/verify-email/start", Json::object(), token);
  EXPECT_EQ(api.code(), "rate_limited");
  EXPECT_GT(api.json()["details"]["retryAfterSeconds"].get<int>(), 3000);
}

TEST(ServiceSignInThrottle, AnAddressTooLongForAnyAccountIsRefusedBeforeItIsCounted) {
  // Each failure keeps the e-mail tried until the window ends; an over-long one must never get there.
  const std::string local(300, 'a');
  const std::string encoded = local + "%40example.com";
  const struct {
    const char* name;
    std::function<Response(const Service&)> attempt;
  } ways[] = {
      {"app login",
       [&](const Service& s) {
         return s.post("/v1/auth/login", {{"email", local + "@example.com"}, {"password", "guess-guess"}});
       }},
      {"web password",
       [&](const Service& s) {
         return form(s, "/auth/password", "state=st&password=guess-guess&email=" + encoded);
       }},
      {"web one-time code",
       [&](const Service& s) {
         return form(s, "/auth/code/complete", "state=st&code=123456&email=" + encoded);
       }},
      {"web password reset",
       [&](const Service& s) {
         return form(s, "/auth/reset/complete",
                     "state=st&code=123456&password=new-password-1&email=" + encoded);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Service s({"--auth-failures-per-address", "1"});
    s.registerUser("user@example.com", "right-password");
    for (int i = 0; i < 3; ++i) {
      Response r = way.attempt(s);
      EXPECT_EQ(r.status, 400) << r.body;
      if (r.headers["content-type"].rfind("application/json", 0) == 0)
        EXPECT_EQ(r.code(), "invalid_input");
      else
        EXPECT_NE(r.body.find("Проверьте email"), std::string::npos);
    }
    EXPECT_EQ(
        s.post("/v1/auth/login", {{"email", "user@example.com"}, {"password", "right-password"}}).status, 200)
        << "none of them counted against the client address";
  }
}

}  // namespace
}  // namespace vocadra::servicetest
