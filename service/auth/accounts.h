#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app.h"
#include "dictation/text_processing.h"

namespace vocadra::service {

inline constexpr const char* kDefaultProfileName = "Основной";

// The longest address there can be (RFC 5321's path limit less its angle brackets). Longer ones are
// refused before they are looked up or counted anywhere.
inline constexpr std::size_t kMaxEmailBytes = 254;

std::string normalizeEmail(const std::string& email);  // trimmed, lower-cased
bool validEmail(const std::string& email);
bool validPassword(const std::string& password);  // at least 8 characters (code points)

// A new user with its default routing profile. `passwordHash` is empty for an account made by a one-time
// code. Returns nothing when the e-mail is taken. Takes the Db lock itself.
std::optional<std::int64_t> createUser(App& app, const std::string& email, const std::string& passwordHash,
                                       bool verified);
std::optional<std::int64_t> userByEmail(App& app, const std::string& email);

// argon2id through the service's hash slots (--max-concurrent-hashes): nothing when no slot came free in
// time, which the caller answers as a service too busy for now.
std::optional<std::string> boundedHash(App& app, const std::string& password);
std::optional<bool> boundedVerify(App& app, const std::string& encoded, const std::string& password);

// The address owner has just shown a code sent to the account's address. An account whose address was
// never proven may have been registered by someone else with a password of their own, so its password,
// every session and the outside accounts linked to it go, and the address counts as proven from now on
// (its recordings and settings stay: they may be the owner's, made before the address was proven). A
// proven account is left as it is. Returns whether the account was unproven. Takes the Db lock itself.
bool claimByAddress(App& app, std::int64_t userId);

// A new session: {accessToken, refreshToken, tokenType, expiresIn}. Only hashes are stored.
Json issueSession(App& app, std::int64_t userId, const std::string& hwHash);

Json defaultPreferences();
Json preferencesOf(App& app, std::int64_t userId);  // stored values over the defaults

// One-time codes "sent by e-mail": written to the service log (and kept for /v1/test/last-code in test
// mode), valid for 15 minutes and 5 attempts. Purposes: "verify", "signin", "reset".
void sendCode(App& app, const std::string& email, const std::string& purpose);
// Counts a code asked for by `clientAddress` to `email`: nothing when it may be sent, otherwise the whole
// seconds until one may (--codes-per-mailbox, --codes-per-address an hour).
std::optional<std::int64_t> admitCode(App& app, const std::string& clientAddress, const std::string& email);
bool checkCode(App& app, const std::string& email, const std::string& purpose, const std::string& code);

// Deletes the user, every session, meeting (with its stored audio) and profile.
void deleteUser(App& app, std::int64_t userId);

}  // namespace vocadra::service
