#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vocadra::update {

// minisign keys and signatures (Ed25519), read from the text files the minisign tool writes.
//
// A public-key file is an "untrusted comment:" line followed by the Base64 of "Ed" || key id (8 bytes) ||
// key (32 bytes). A signature file is four lines: an untrusted comment, the Base64 of algorithm (2 bytes)
// || key id || signature (64 bytes), a "trusted comment:" line, and the Base64 of the global signature
// over signature || trusted comment text. "Ed" signs the file itself; "ED" signs its BLAKE2b-512 hash.

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId keyId{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
  MinisignKeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> globalSignature{};
};

// A value or the text of why there is none.
using MinisignKeyOrError = std::variant<MinisignPublicKey, std::string>;
using MinisignSignatureOrError = std::variant<MinisignSignature, std::string>;

// The key id as minisign prints it: the 8 bytes as one little-endian number in upper-case hex, without
// leading zeros.
std::string minisignKeyIdHex(const MinisignKeyId& id);

// From the public-key text: the comment line and the key line, or the key line alone.
MinisignKeyOrError parseMinisignPublicKey(std::string_view keyText);
// From the Base64 encoding of the whole public-key text, the form builds carry (152 characters).
MinisignKeyOrError parseMinisignPublicKeyBase64(std::string_view base64KeyText);

MinisignSignatureOrError parseMinisignSignature(std::string_view signatureText);

// Checks `signatureText` (a whole .minisig file) over `data` against `key`. Nothing when the data is
// authentic; otherwise one of: "not signed…", "malformed signature: …", "signed by another key…" (with
// both key ids), "signature does not match…", "trusted comment does not match…".
std::optional<std::string> verifyMinisign(const MinisignPublicKey& key, std::string_view signatureText,
                                          std::string_view data);

}  // namespace vocadra::update
