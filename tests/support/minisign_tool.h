#pragma once

// Keys and signatures made by the real minisign tool, so the verifier is checked against what releases are
// actually signed with rather than against its own idea of the format.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace vocadra::testing {

inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64(std::string_view bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1])
                                                                        << 8;
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

// One key pair without a password, in a folder of its own.
class MinisignKeyPair {
 public:
  explicit MinisignKeyPair(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    run("minisign -G -W -p " + quoted(folder_ / "pub") + " -s " + quoted(folder_ / "key"));
  }

  // The two-line public-key text, and the Base64 of it that builds carry.
  std::string publicKeyText() const { return readWholeFile(folder_ / "pub"); }
  std::string publicKeyBase64() const { return base64(publicKeyText()); }
  // The key id as the comment line of the public key prints it.
  std::string keyIdHex() const {
    const std::string text = publicKeyText();
    const std::string marker = "minisign public key ";
    const auto at = text.find(marker);
    if (at == std::string::npos) return {};
    const auto from = at + marker.size();
    return text.substr(from, text.find('\n', from) - from);
  }

  // The .minisig text for `bytes`: pre-hashed unless `legacy`.
  std::string sign(std::string_view bytes, bool legacy = false,
                   const std::string& trustedComment = "release build") const {
    const std::filesystem::path file = folder_ / "artifact.bin";
    const std::filesystem::path signature = folder_ / "artifact.bin.minisig";
    writeWholeFile(file, bytes);
    std::filesystem::remove(signature);
    run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + quoted(folder_ / "key") + " -m " +
        quoted(file) + " -x " + quoted(signature) + " -t " + quoted(trustedComment));
    return readWholeFile(signature);
  }

 private:
  static std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  static std::string quoted(const std::string& s) { return "'" + s + "'"; }
  static void run(const std::string& command) {
    const int rc = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
    if (rc != 0) throw std::runtime_error("minisign failed: " + command);
  }

  std::filesystem::path folder_;
};

}  // namespace vocadra::testing
