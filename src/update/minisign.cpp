#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vocadra::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// sodium_init() must have returned before any other call; a function-local static runs it exactly once
// even when the first verifications start on several threads together.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Decodes standard Base64 of at most `maxBytes` bytes; a stray character anywhere, including after the
// last group, is a failure rather than the end of the input.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text, std::size_t maxBytes) {
  std::vector<std::uint8_t> out(maxBytes + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length > maxBytes)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string_view trim(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Lines without their "\n" or "\r\n"; a final line break does not make an empty last line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

bool isBlank(std::string_view text) {
  return trim(text).empty();
}

MinisignKeyOrError keyFromLine(std::string_view line) {
  const auto bytes = decodeBase64(trim(line), kPublicKeyBytes);
  if (!bytes || bytes->size() != kPublicKeyBytes)
    return std::string("malformed public key: not a minisign key line");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::string("malformed public key: unsupported key algorithm");
  MinisignPublicKey key;
  std::memcpy(key.keyId.data(), bytes->data() + 2, key.keyId.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

}  // namespace

std::string minisignKeyIdHex(const MinisignKeyId& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 0x0F];
  }
  // minisign prints the number without leading zeros; matching it lets people compare ids by eye.
  const std::size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : out.substr(first);
}

MinisignKeyOrError parseMinisignPublicKey(std::string_view keyText) {
  std::vector<std::string_view> lines = splitLines(keyText);
  std::erase_if(lines, isBlank);
  if (lines.empty()) return std::string("malformed public key: empty");
  if (lines.size() == 1) return keyFromLine(lines[0]);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return std::string("malformed public key: expected a comment line and a key line");
  return keyFromLine(lines[1]);
}

MinisignKeyOrError parseMinisignPublicKeyBase64(std::string_view base64KeyText) {
  const std::string_view trimmed = trim(base64KeyText);
  if (trimmed.empty()) return std::string("malformed public key: empty");
  // The key text is two short lines; anything much longer is not a key.
  const auto text = decodeBase64(trimmed, 1024);
  if (!text) return std::string("malformed public key: not Base64");
  return parseMinisignPublicKey(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

MinisignSignatureOrError parseMinisignSignature(std::string_view signatureText) {
  if (isBlank(signatureText)) return std::string("not signed: the signature is empty");
  const std::vector<std::string_view> lines = splitLines(signatureText);
  if (lines.size() < 4) return std::string("malformed signature: expected four lines");
  if (!lines[0].starts_with(kUntrustedPrefix))
    return std::string("malformed signature: the first line is not an untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix))
    return std::string("malformed signature: the third line is not a trusted comment");
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!isBlank(lines[i])) return std::string("malformed signature: text after the global signature");

  const auto bytes = decodeBase64(trim(lines[1]), kSignatureBytes);
  if (!bytes || bytes->size() != kSignatureBytes)
    return std::string("malformed signature: the signature line is not a minisign signature");
  MinisignSignature sig;
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return std::string("malformed signature: unsupported signature algorithm");
  }
  std::memcpy(sig.keyId.data(), bytes->data() + 2, sig.keyId.size());
  std::memcpy(sig.signature.data(), bytes->data() + 10, sig.signature.size());

  // The trusted comment is signed byte for byte, so only the line break is taken off, never spaces.
  sig.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));

  const auto global = decodeBase64(trim(lines[3]), sig.globalSignature.size());
  if (!global || global->size() != sig.globalSignature.size())
    return std::string("malformed signature: the global signature line is not a signature");
  std::memcpy(sig.globalSignature.data(), global->data(), sig.globalSignature.size());
  return sig;
}

std::optional<std::string> verifyMinisign(const MinisignPublicKey& key, std::string_view signatureText,
                                          std::string_view data) {
  if (!sodiumReady()) return std::string("signature check unavailable: libsodium failed to initialise");
  MinisignSignatureOrError parsed = parseMinisignSignature(signatureText);
  if (auto* why = std::get_if<std::string>(&parsed)) return *why;
  const MinisignSignature& sig = std::get<MinisignSignature>(parsed);

  if (sig.keyId != key.keyId)
    return "signed by another key: signature key id " + minisignKeyIdHex(sig.keyId) + ", expected key id " +
           minisignKeyIdHex(key.keyId);

  int verified;
  if (sig.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    verified =
        crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                    data.size(), key.key.data());
  }
  if (verified != 0) return std::string("signature does not match the data");

  std::vector<std::uint8_t> signedComment(sig.signature.begin(), sig.signature.end());
  signedComment.insert(signedComment.end(), sig.trustedComment.begin(), sig.trustedComment.end());
  if (crypto_sign_verify_detached(sig.globalSignature.data(), signedComment.data(), signedComment.size(),
                                  key.key.data()) != 0)
    return std::string("trusted comment does not match its signature");
  return std::nullopt;
}

}  // namespace vocadra::update
