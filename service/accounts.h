#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app.h"
#include "text_processing.h"

namespace vocadra::service {

inline constexpr const char* kDefaultProfileName = "Основной";

std::string normalizeEmail(const std::string& email);  // trimmed, lower-cased
bool validEmail(const std::string& email);
bool validPassword(const std::string& password);  // at least 8 characters (code points)

// A new user with its default routing profile. `passwordHash` is empty for an account made by a one-time
// code. Returns nothing when the e-mail is taken. Takes the Db lock itself.
std::optional<std::int64_t> createUser(App& app, const std::string& email, const std::string& passwordHash,
                                       bool verified);
std::optional<std::int64_t> userByEmail(App& app, const std::string& email);

// A new session: {accessToken, refreshToken, tokenType, expiresIn}. Only hashes are stored.
Json issueSession(App& app, std::int64_t userId, const std::string& hwHash);

Json defaultPreferences();
Json preferencesOf(App& app, std::int64_t userId);  // stored values over the defaults

// One-time codes "sent by e-mail": written to the service log (and kept for /v1/test/last-code in test
// mode), valid for 15 minutes and 5 attempts. Purposes: "verify", "signin", "reset".
void sendCode(App& app, const std::string& email, const std::string& purpose);
bool checkCode(App& app, const std::string& email, const std::string& purpose, const std::string& code);

// Deletes the user, every session, meeting (with its stored audio) and profile.
void deleteUser(App& app, std::int64_t userId);

}  // namespace vocadra::service
