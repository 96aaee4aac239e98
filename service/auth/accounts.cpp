#include "auth/accounts.h"

#include <chrono>
#include <filesystem>
#include <regex>

#include "auth/crypto.h"
#include "http/http_util.h"
#include "log.h"

namespace vocadra::service {
namespace {

constexpr std::int64_t kCodeLifetime = 15 * 60;
constexpr int kCodeAttempts = 5;
// How long a request waits for a hash slot. A hash takes a fraction of a second, so only a flood of
// sign-ins waits this long; it is then answered 503 rather than held longer.
constexpr std::chrono::seconds kHashPatience{10};

std::string maskEmail(const std::string& email) {
  const auto at = email.find('@');
  if (at == std::string::npos || at == 0) return "***";
  return email.substr(0, 1) + "***" + email.substr(at);
}

}  // namespace

std::string normalizeEmail(const std::string& email) {
  const auto a = email.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const auto b = email.find_last_not_of(" \t\r\n");
  std::string out = email.substr(a, b - a + 1);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool validEmail(const std::string& email) {
  static const std::regex pattern(R"(^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$)");
  return email.size() <= kMaxEmailBytes && std::regex_match(email, pattern);
}

bool validPassword(const std::string& password) {
  std::size_t codePoints = 0;
  for (unsigned char c : password)
    if ((c & 0xC0) != 0x80) ++codePoints;
  return codePoints >= 8 && password.size() <= 1024;
}

std::optional<std::int64_t> createUser(App& app, const std::string& email, const std::string& passwordHash,
                                       bool verified) {
  auto lock = app.db.lock();
  Transaction tx(app.db);
  auto existing = app.db.query("SELECT id FROM users WHERE email = ?", email);
  if (existing.step()) return std::nullopt;
  const std::int64_t now = nowSeconds();
  app.db.exec("INSERT INTO users (email, password_hash, email_verified_at, created_at) VALUES (?, ?, ?, ?)",
              email,
              passwordHash.empty() ? std::optional<std::string>() : std::optional<std::string>(passwordHash),
              verified ? std::optional<std::int64_t>(now) : std::optional<std::int64_t>(), now);
  const std::int64_t id = app.db.lastInsertId();
  app.db.exec(
      "INSERT INTO profiles (id, user_id, name, name_key, is_default, sort_order, created_at) VALUES (?, ?, "
      "?, ?, 1, 0, ?)",
      "p_" + randomHex(12), id, kDefaultProfileName, lowerText(kDefaultProfileName), now);
  tx.commit();
  return id;
}

std::optional<std::int64_t> userByEmail(App& app, const std::string& email) {
  auto lock = app.db.lock();
  auto q = app.db.query("SELECT id FROM users WHERE email = ?", email);
  if (!q.step()) return std::nullopt;
  return q.i64(0);
}

std::optional<std::string> boundedHash(App& app, const std::string& password) {
  return app.passwordHashing.run(app.options.maxConcurrentHashes, kHashPatience,
                                 [&] { return hashPassword(password); });
}

std::optional<bool> boundedVerify(App& app, const std::string& encoded, const std::string& password) {
  if (encoded.empty()) return false;  // an account made by a code has no password to compute
  return app.passwordHashing.run(app.options.maxConcurrentHashes, kHashPatience,
                                 [&] { return verifyPassword(encoded, password); });
}

bool claimByAddress(App& app, std::int64_t userId) {
  auto lock = app.db.lock();
  Transaction tx(app.db);
  if (app.db.exec("UPDATE users SET password_hash = NULL, email_verified_at = ? WHERE id = ? AND "
                  "email_verified_at IS NULL",
                  nowSeconds(), userId) == 0)
    return false;
  app.db.exec("DELETE FROM sessions WHERE user_id = ?", userId);
  app.db.exec("DELETE FROM integration_links WHERE user_id = ?", userId);
  app.db.exec("DELETE FROM asana_last_place WHERE user_id = ?", userId);
  app.db.exec("DELETE FROM link_grants WHERE user_id = ?", userId);
  tx.commit();
  logLine("[auth] user " + std::to_string(userId) +
          " proved an address never proven before: its password, sessions and links are gone");
  return true;
}

Json issueSession(App& app, std::int64_t userId, const std::string& hwHash) {
  const std::string access = randomToken("vat_");
  const std::string refresh = randomToken("vrt_");
  const std::int64_t now = nowSeconds();
  auto lock = app.db.lock();
  app.db.exec(
      "INSERT INTO sessions (user_id, access_hash, access_expires, refresh_hash, refresh_expires, hw_hash, "
      "created_at, "
      "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      userId, secretHash(access), now + app.options.accessTtlSeconds, secretHash(refresh),
      now + app.options.refreshTtlSeconds,
      hwHash.empty() ? std::optional<std::string>() : std::optional<std::string>(hwHash.substr(0, 200)), now,
      now);
  return Json{{"accessToken", access},
              {"refreshToken", refresh},
              {"tokenType", "Bearer"},
              {"expiresIn", app.options.accessTtlSeconds}};
}

Json defaultPreferences() {
  return Json{{"transcribeLanguage", "auto"},
              {"cleanupEnabled", true},
              {"devModeEnabled", false},
              {"meetingStorageMode", "LOCAL"}};
}

Json preferencesOf(App& app, std::int64_t userId) {
  Json prefs = defaultPreferences();
  auto lock = app.db.lock();
  auto q = app.db.query("SELECT preferences FROM users WHERE id = ?", userId);
  if (q.step()) {
    const Json stored = Json::parse(q.text(0), nullptr, false);
    if (stored.is_object())
      for (const auto& [key, value] : stored.items()) prefs[key] = value;
  }
  return prefs;
}

std::optional<std::int64_t> admitCode(App& app, const std::string& clientAddress, const std::string& email) {
  // The address is asked first, so one flooding many mailboxes uses up its own count, not theirs.
  if (auto wait = app.codesByAddress.admit(clientAddress, app.options.codesPerAddress, std::chrono::hours(1)))
    return wait;
  return app.codesByMailbox.admit(email, app.options.codesPerMailbox, std::chrono::hours(1));
}

void sendCode(App& app, const std::string& email, const std::string& purpose) {
  const std::string code = randomDigits(6);
  {
    auto lock = app.db.lock();
    app.db.exec("DELETE FROM email_codes WHERE email = ? AND purpose = ?", email, purpose);
    app.db.exec("INSERT INTO email_codes (email, purpose, code_hash, expires_at) VALUES (?, ?, ?, ?)", email,
                purpose, secretHash(purpose + ":" + code), nowSeconds() + kCodeLifetime);
  }
  if (app.options.testMode) {
    std::lock_guard lock(app.codesMutex);
    app.lastCodes[email] = SentCode{purpose, code};
  }
  // The service sends no mail: the code goes to the log, which is where a developer reads it.
  logLine("[mail] " + purpose + " code for " + maskEmail(email) + ": " + code);
}

bool checkCode(App& app, const std::string& email, const std::string& purpose, const std::string& code) {
  auto lock = app.db.lock();
  auto q = app.db.query(
      "SELECT id, code_hash, attempts FROM email_codes WHERE email = ? AND purpose = ? AND expires_at > ? "
      "ORDER BY id DESC LIMIT 1",
      email, purpose, nowSeconds());
  if (!q.step()) return false;
  const std::int64_t id = q.i64(0);
  const std::string hash = q.text(1);
  if (q.i64(2) >= kCodeAttempts) return false;
  if (hash != secretHash(purpose + ":" + code)) {
    app.db.exec("UPDATE email_codes SET attempts = attempts + 1 WHERE id = ?", id);
    return false;
  }
  app.db.exec("DELETE FROM email_codes WHERE id = ?", id);
  return true;
}

void deleteUser(App& app, std::int64_t userId) {
  auto lock = app.db.lock();
  Transaction tx(app.db);
  auto meetings = app.db.query("SELECT id FROM meetings WHERE user_id = ?", userId);
  while (meetings.step()) {
    const std::string id = meetings.text(0);
    std::error_code ec;
    std::filesystem::remove_all(app.audioDir / id, ec);
    app.db.exec("DELETE FROM meeting_chunks WHERE meeting_id = ?", id);
  }
  std::string email;
  auto who = app.db.query("SELECT email FROM users WHERE id = ?", userId);
  if (who.step()) email = who.text(0);
  app.db.exec("DELETE FROM email_codes WHERE email = ?", email);
  app.db.exec(
      "DELETE FROM used_refresh_tokens WHERE session_id IN (SELECT id FROM sessions WHERE user_id = ?)",
      userId);
  app.db.exec("DELETE FROM users WHERE id = ?", userId);  // sessions, meetings, profiles, usage cascade
  tx.commit();
}

}  // namespace vocadra::service
