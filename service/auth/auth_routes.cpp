#include "auth/accounts.h"
#include "auth/crypto.h"
#include "http/http_util.h"
#include "log.h"
#include "routes.h"

namespace vocadra::service {
namespace {

using httplib::Request;
using httplib::Response;

constexpr const char* kTooManyAttempts = "Too many failed attempts; try again later";

struct Credentials {
  std::string email;
  std::string password;
  std::string hwHash;
};

std::optional<Credentials> readCredentials(const Request& req, Response& res) {
  auto body = jsonBody(req, res);
  if (!body) return std::nullopt;
  bool bad = false;
  Credentials c;
  c.email = normalizeEmail(optString(*body, "email", bad).value_or(""));
  c.password = optString(*body, "password", bad).value_or("");
  c.hwHash = optString(*body, "hwHash", bad).value_or("");
  if (bad || !validEmail(c.email)) {
    sendError(res, 400, "invalid_input", "Enter a valid e-mail address", Json{{"field", "email"}});
    return std::nullopt;
  }
  if (!validPassword(c.password)) {
    sendError(res, 400, "invalid_input", "The password must have at least 8 characters",
              Json{{"field", "password"}});
    return std::nullopt;
  }
  return c;
}

// A flood of sign-ins has every hash slot busy: the client may simply try again shortly. The message is
// the one the app shows for a service that is down for a moment.
void sendHashingBusy(Response& res) {
  res.set_header("Retry-After", "1");
  sendError(res, 503, "unavailable", "Сервис временно недоступен");
}

void registerUser(App& app, const Request& req, Response& res) {
  auto c = readCredentials(req, res);
  if (!c) return;
  if (userByEmail(app, c->email))
    return sendError(res, 409, "email_taken", "This e-mail is already registered");
  // Counted before the hash is computed, so that registrations side by side count each other.
  if (const auto wait = app.registrations.admit(req.remote_addr, app.options.registrationsPerAddress,
                                                std::chrono::hours(1)))
    return sendRateLimited(res, *wait, "Too many new accounts from this address; try again later");
  const auto hash = boundedHash(app, c->password);
  if (!hash) return sendHashingBusy(res);
  const auto id = createUser(app, c->email, *hash, false);
  if (!id) return sendError(res, 409, "email_taken", "This e-mail is already registered");
  logLine("[auth] registered user " + std::to_string(*id));
  sendJson(res, 200, issueSession(app, *id, c->hwHash));
}

void login(App& app, const Request& req, Response& res) {
  auto body = jsonBody(req, res);
  if (!body) return;
  bool bad = false;
  const std::string email = normalizeEmail(optString(*body, "email", bad).value_or(""));
  const std::string password = optString(*body, "password", bad).value_or("");
  const std::string hw = optString(*body, "hwHash", bad).value_or("");
  if (bad || email.empty() || password.empty())
    return sendError(res, 400, "invalid_input", "E-mail and password are required");
  if (email.size() > kMaxEmailBytes)
    return sendError(res, 400, "invalid_input", "Enter a valid e-mail address", Json{{"field", "email"}});
  if (const auto wait = app.authThrottle.retryAfter(req.remote_addr, email, AuthThrottle::Secret::password))
    return sendRateLimited(res, *wait, kTooManyAttempts);
  std::int64_t userId = 0;
  std::string hash;
  {
    auto lock = app.db.lock();
    auto q = app.db.query("SELECT id, password_hash FROM users WHERE email = ?", email);
    if (q.step()) {
      userId = q.i64(0);
      hash = q.text(1);
    }
  }
  const auto right = userId == 0 ? std::optional<bool>(false) : boundedVerify(app, hash, password);
  if (!right) return sendHashingBusy(res);
  if (!*right) {
    app.authThrottle.failed(req.remote_addr, email, AuthThrottle::Secret::password);
    return sendError(res, 401, "invalid_credentials", "Wrong e-mail or password");
  }
  app.authThrottle.succeeded(email, AuthThrottle::Secret::password);
  sendJson(res, 200, issueSession(app, userId, hw));
}

void refresh(App& app, const Request& req, Response& res) {
  auto body = jsonBody(req, res);
  if (!body) return;
  bool bad = false;
  const std::string token = optString(*body, "refreshToken", bad).value_or("");
  if (bad || token.empty()) return sendError(res, 400, "invalid_input", "refreshToken is required");
  const std::string hash = secretHash(token);
  const std::int64_t now = nowSeconds();
  auto lock = app.db.lock();
  Transaction tx(app.db);
  auto q = app.db.query("SELECT id, user_id FROM sessions WHERE refresh_hash = ? AND refresh_expires > ?",
                        hash, now);
  if (!q.step()) {
    // A refresh token used a second time means it leaked: end the session it belonged to.
    auto used = app.db.query("SELECT session_id FROM used_refresh_tokens WHERE hash = ?", hash);
    if (used.step()) {
      app.db.exec("DELETE FROM sessions WHERE id = ?", used.i64(0));
      logLine("[auth] a used refresh token came back; session " + std::to_string(used.i64(0)) + " ended");
    }
    tx.commit();
    return sendError(res, 401, "invalid_refresh_token", "The refresh token is unknown, used or expired");
  }
  const std::int64_t sessionId = q.i64(0);
  const std::string access = randomToken("vat_");
  const std::string next = randomToken("vrt_");
  app.db.exec("INSERT OR REPLACE INTO used_refresh_tokens (hash, session_id, used_at) VALUES (?, ?, ?)", hash,
              sessionId, now);
  app.db.exec(
      "UPDATE sessions SET access_hash = ?, access_expires = ?, refresh_hash = ?, refresh_expires = ?, "
      "last_seen_at = ? "
      "WHERE id = ?",
      secretHash(access), now + app.options.accessTtlSeconds, secretHash(next),
      now + app.options.refreshTtlSeconds, now, sessionId);
  tx.commit();
  sendJson(res, 200,
           Json{{"accessToken", access},
                {"refreshToken", next},
                {"tokenType", "Bearer"},
                {"expiresIn", app.options.accessTtlSeconds}});
}

Json userJson(App& app, std::int64_t userId) {
  auto lock = app.db.lock();
  auto q = app.db.query("SELECT id, email, email_verified_at, created_at FROM users WHERE id = ?", userId);
  if (!q.step()) return nullptr;
  return Json{{"id", std::to_string(q.i64(0))},
              {"email", q.text(1)},
              {"emailVerifiedAt", q.isNull(2) ? Json(nullptr) : Json(isoTime(q.i64(2)))},
              {"createdAt", isoTime(q.i64(3))}};
}

void patchPreferences(App& app, const Request& req, Response& res) {
  auto user = requireUser(app, req, res);
  if (!user) return;
  auto body = jsonBody(req, res);
  if (!body) return;
  const Json allowed = {{"transcribeLanguage", {"ru", "en", "auto"}},
                        {"meetingStorageMode", {"LOCAL", "DRIVE", "BOTH"}}};
  Json prefs = preferencesOf(app, user->userId);
  for (const auto& [key, value] : body->items()) {
    if (key == "cleanupEnabled" || key == "devModeEnabled") {
      if (!value.is_boolean())
        return sendError(res, 400, "invalid_input", key + " must be true or false", Json{{"field", key}});
    } else if (allowed.contains(key)) {
      const Json& choices = allowed.at(key);
      if (!value.is_string() || std::find(choices.begin(), choices.end(), value) == choices.end())
        return sendError(res, 400, "invalid_input", key + " must be one of " + choices.dump(),
                         Json{{"field", key}});
    } else {
      return sendError(res, 400, "invalid_input", "Unknown preference " + key, Json{{"field", key}});
    }
    prefs[key] = value;
  }
  {
    auto lock = app.db.lock();
    app.db.exec("UPDATE users SET preferences = ? WHERE id = ?", prefs.dump(), user->userId);
  }
  sendJson(res, 200, Json{{"preferences", prefs}});
}

}  // namespace

void addAuthRoutes(App& app, httplib::Server& server) {
  server.Post("/v1/auth/register",
              [&app](const Request& req, Response& res) { registerUser(app, req, res); });
  server.Post("/v1/auth/login", [&app](const Request& req, Response& res) { login(app, req, res); });
  server.Post("/v1/auth/refresh", [&app](const Request& req, Response& res) { refresh(app, req, res); });

  server.Post("/v1/auth/logout", [&app](const Request& req, Response& res) {
    auto user = requireUser(app, req, res);
    if (!user) return;
    auto lock = app.db.lock();
    app.db.exec("DELETE FROM sessions WHERE id = ?", user->sessionId);
    sendNoContent(res);
  });

  server.Get("/v1/auth/me", [&app](const Request& req, Response& res) {
    auto user = requireUser(app, req, res);
    if (!user) return;
    sendJson(res, 200,
             Json{{"user", userJson(app, user->userId)}, {"preferences", preferencesOf(app, user->userId)}});
  });

  server.Post("/v1/auth/verify-email/start", [&app](const Request& req, Response& res) {
    auto user = requireUser(app, req, res);
    if (!user) return;
    {
      auto lock = app.db.lock();
      auto q = app.db.query("SELECT email_verified_at FROM users WHERE id = ?", user->userId);
      if (q.step() && !q.isNull(0))
        return sendError(res, 409, "already_verified", "The e-mail is already verified");
    }
    if (const auto wait = admitCode(app, req.remote_addr, user->email))
      return sendRateLimited(res, *wait, "Too many codes asked for; try again later");
    sendCode(app, user->email, "verify");
    sendNoContent(res);
  });

  server.Post("/v1/auth/verify-email/complete", [&app](const Request& req, Response& res) {
    auto user = requireUser(app, req, res);
    if (!user) return;
    auto body = jsonBody(req, res);
    if (!body) return;
    bool bad = false;
    std::string code = optString(*body, "code", bad).value_or("");
    if (body->contains("code") && body->at("code").is_number_integer())
      code = std::to_string(body->at("code").get<long long>());
    if (code.empty() || code.size() > 12) return sendError(res, 400, "invalid_input", "code is required");
    constexpr auto kCode = AuthThrottle::Secret::code;
    if (const auto wait = app.authThrottle.retryAfter(req.remote_addr, user->email, kCode))
      return sendRateLimited(res, *wait, kTooManyAttempts);
    if (!checkCode(app, user->email, "verify", code)) {
      app.authThrottle.failed(req.remote_addr, user->email, kCode);
      return sendError(res, 400, "invalid_code", "Wrong or expired code");
    }
    app.authThrottle.succeeded(user->email, kCode);
    auto lock = app.db.lock();
    app.db.exec("UPDATE users SET email_verified_at = ? WHERE id = ?", nowSeconds(), user->userId);
    sendNoContent(res);
  });

  server.Post("/v1/auth/delete-account", [&app](const Request& req, Response& res) {
    auto user = requireUser(app, req, res);
    if (!user) return;
    deleteUser(app, user->userId);
    logLine("[auth] deleted user " + std::to_string(user->userId));
    sendNoContent(res);
  });

  server.Get("/v1/auth/google/start", [](const Request&, Response& res) {
    sendError(res, 503, "oauth_disabled", "Google sign-in is not configured on this service");
  });

  server.Patch("/v1/me/preferences",
               [&app](const Request& req, Response& res) { patchPreferences(app, req, res); });
  server.Get("/v1/me/preferences", [&app](const Request& req, Response& res) {
    auto user = requireUser(app, req, res);
    if (!user) return;
    sendJson(res, 200, Json{{"preferences", preferencesOf(app, user->userId)}});
  });
}

}  // namespace vocadra::service
