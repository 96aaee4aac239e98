#pragma once

#include <string>
#include <string_view>

namespace vocadra::service {

// libsodium must be initialised (sodium_init) before any of these.
std::string hashPassword(std::string_view password);  // argon2id, libsodium's encoded string
bool verifyPassword(const std::string& encoded, std::string_view password);

std::string randomToken(std::string_view prefix);  // prefix + URL-safe Base64 of 32 random bytes
std::string randomHex(std::size_t bytes);
std::string randomDigits(std::size_t count);         // uniformly random decimal digits
std::string secretHash(std::string_view secret);     // BLAKE2b-256 as hex: what is stored for tokens/codes
std::string base64Standard(std::string_view bytes);  // with padding, the "+/" alphabet

}  // namespace vocadra::service
