#include "update/minisign.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/minisign_tool.h"
#include "support/temp_folder.h"

namespace vocadra::update {
namespace {

using testing::MinisignKeyPair;

class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder("vocadra-minisign");
    ours_ = std::make_unique<MinisignKeyPair>(*folder_ / "ours");
    theirs_ = std::make_unique<MinisignKeyPair>(*folder_ / "theirs");
  }
  static void TearDownTestSuite() {
    ours_.reset();
    theirs_.reset();
    delete folder_;
  }

  static MinisignPublicKey ourKey() {
    MinisignKeyOrError parsed = parseMinisignPublicKeyBase64(ours_->publicKeyBase64());
    if (auto* why = std::get_if<std::string>(&parsed)) throw std::runtime_error(*why);
    return std::get<MinisignPublicKey>(parsed);
  }

  static inline testing::TempFolder* folder_ = nullptr;
  static inline std::unique_ptr<MinisignKeyPair> ours_;
  static inline std::unique_ptr<MinisignKeyPair> theirs_;
};

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("nothing to replace: " + std::string(from));
  return text.replace(at, from.size(), to);
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// `text` with its last line replaced by the last line of `donor`.
std::string lastLineOf(const std::string& text, const std::string& donor) {
  const auto lastStart = [](const std::string& s) { return s.rfind('\n', s.size() - 2) + 1; };
  return text.substr(0, lastStart(text)) + donor.substr(lastStart(donor));
}

TEST_F(MinisignTest, TheBase64FormTheTextAndTheKeyLineAloneGiveTheSameKey) {
  const std::string base64 = ours_->publicKeyBase64();
  EXPECT_EQ(base64.size(), 152u);
  const MinisignKeyOrError fromBase64 = parseMinisignPublicKeyBase64(base64);
  const MinisignKeyOrError fromText = parseMinisignPublicKey(ours_->publicKeyText());
  const std::string text = ours_->publicKeyText();
  const MinisignKeyOrError fromLine = parseMinisignPublicKey(text.substr(text.find('\n') + 1));
  ASSERT_TRUE(std::holds_alternative<MinisignPublicKey>(fromBase64)) << std::get<std::string>(fromBase64);
  ASSERT_TRUE(std::holds_alternative<MinisignPublicKey>(fromText)) << std::get<std::string>(fromText);
  ASSERT_TRUE(std::holds_alternative<MinisignPublicKey>(fromLine)) << std::get<std::string>(fromLine);

  const auto& key = std::get<MinisignPublicKey>(fromBase64);
  EXPECT_EQ(key.key, std::get<MinisignPublicKey>(fromText).key);
  EXPECT_EQ(key.key, std::get<MinisignPublicKey>(fromLine).key);
  EXPECT_EQ(minisignKeyIdHex(key.keyId), ours_->keyIdHex()) << "the id minisign itself prints";
}

TEST(MinisignKeyId, PrintsLikeMinisignALittleEndianNumberWithoutLeadingZeros) {
  EXPECT_EQ(minisignKeyIdHex({0x47, 0xA9, 0x49, 0xDC, 0x13, 0x53, 0xEB, 0x7D}), "7DEB5313DC49A947");
  EXPECT_EQ(minisignKeyIdHex({0xBA, 0xA0, 0xC6, 0x93, 0x18, 0xA0, 0x52, 0x06}), "652A01893C6A0BA");
  EXPECT_EQ(minisignKeyIdHex({}), "0");
}

TEST_F(MinisignTest, MalformedPublicKeysAreRefused) {
  const std::string text = ours_->publicKeyText();
  const std::string keyLine = text.substr(text.find('\n') + 1);
  struct Case {
    const char* what;
    std::string base64Form;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not Base64", "this is not base64!"},
      {"Base64 of unrelated text", testing::base64("hello\nworld\n")},
      {"key line cut short", testing::base64(text.substr(0, text.size() - 10))},
      {"signature algorithm label instead of the key's", testing::base64(replaced(text, "RW", "RU"))},
      {"a third line", testing::base64(text + keyLine)},
      {"comment line without its prefix",
       testing::base64(replaced(text, "untrusted comment: ", "comment: "))},
  };
  for (const Case& c : cases) {
    const MinisignKeyOrError parsed = parseMinisignPublicKeyBase64(c.base64Form);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.what;
    EXPECT_TRUE(std::get<std::string>(parsed).starts_with("malformed public key")) << c.what;
  }
}

TEST_F(MinisignTest, VerifiesWhatTheToolSignedAndRefusesEveryAlteration) {
  // Binary content with CR LF and NUL, so neither the hash nor the plain path may treat it as text.
  std::string data = "MZ\r\n\0payload";
  data.resize(20000, '\x7f');
  data[1234] = '\0';
  std::string flipped = data;
  flipped[15000] ^= 0x01;

  const std::string prehashed = ours_->sign(data);
  const std::string plain = ours_->sign(data, /*legacy=*/true);
  const std::string otherKey = theirs_->sign(data);
  const std::string otherComment = ours_->sign(data, false, "another build");

  struct Case {
    const char* what;
    std::string signature;
    std::string data;
    std::string expectedError;  // a prefix; empty: verifies
  };
  const Case cases[] = {
      {"good pre-hashed", prehashed, data, ""},
      {"good plain (legacy)", plain, data, ""},
      {"good, with Windows line ends", replacedAll(prehashed, "\n", "\r\n"), data, ""},
      {"pre-hashed, one bit of the file changed", prehashed, flipped, "signature does not match"},
      {"plain, one bit of the file changed", plain, flipped, "signature does not match"},
      {"pre-hashed, file cut short", prehashed, data.substr(0, data.size() - 1), "signature does not match"},
      {"trusted comment edited",
       replaced(prehashed, "trusted comment: release build", "trusted comment: release builds"), data,
       "trusted comment does not match"},
      // Ed25519 is deterministic: both signatures share their first lines and differ only in the comment.
      {"global signature of another trusted comment", lastLineOf(prehashed, otherComment), data,
       "trusted comment does not match"},
      {"signed by another key", otherKey, data,
       "signed by another key: signature key id " + theirs_->keyIdHex() + ", expected key id " +
           ours_->keyIdHex()},
      {"empty", "", data, "not signed"},
      {"blank lines only", "\n\n", data, "not signed"},
      {"not a signature file", "hello, I am an update\n", data, "malformed signature"},
      {"signature line damaged", replaced(prehashed, "\nRU", "\nR!"), data, "malformed signature"},
      {"trusted comment line missing its prefix", replaced(prehashed, "trusted comment: ", "comment: "), data,
       "malformed signature"},
      {"global signature missing", prehashed.substr(0, prehashed.rfind("\n", prehashed.size() - 2) + 1), data,
       "malformed signature"},
  };
  const MinisignPublicKey key = ourKey();
  for (const Case& c : cases) {
    const std::optional<std::string> error = verifyMinisign(key, c.signature, c.data);
    if (c.expectedError.empty()) {
      EXPECT_EQ(error, std::nullopt) << c.what;
    } else {
      ASSERT_TRUE(error.has_value()) << c.what;
      EXPECT_TRUE(error->starts_with(c.expectedError)) << c.what << ": " << *error;
    }
  }
}

TEST_F(MinisignTest, ParsedSignatureSaysWhichFormAndWhichKey) {
  const std::string data = "artifact";
  const MinisignSignatureOrError prehashed = parseMinisignSignature(ours_->sign(data));
  const MinisignSignatureOrError plain = parseMinisignSignature(ours_->sign(data, true, "with  two spaces "));
  ASSERT_TRUE(std::holds_alternative<MinisignSignature>(prehashed));
  ASSERT_TRUE(std::holds_alternative<MinisignSignature>(plain));
  EXPECT_TRUE(std::get<MinisignSignature>(prehashed).prehashed);
  EXPECT_FALSE(std::get<MinisignSignature>(plain).prehashed);
  EXPECT_EQ(minisignKeyIdHex(std::get<MinisignSignature>(plain).keyId), ours_->keyIdHex());
  EXPECT_EQ(std::get<MinisignSignature>(plain).trustedComment, "with  two spaces ")
      << "the comment is signed byte for byte, trailing space included";
}

}  // namespace
}  // namespace vocadra::update
