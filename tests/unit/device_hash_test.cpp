#include <gtest/gtest.h>

#include <regex>

#include "core/device_hash.h"
#include "core/sha256.h"

namespace vocadra::core {
namespace {

TEST(Sha256, KnownVectorsAcrossBlockBoundaries) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) EXPECT_EQ(toLowerHex(sha256(c.input)), c.digest) << c.input.size();
}

TEST(TrimUnicodeWhitespace, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  abc  ", "abc"},
      {"\t\n\v\f\rabc\r\n", "abc"},
      {"\xC2\xA0"
       "abc"
       "\xE3\x80\x80",
       "abc"},  // no-break space, ideographic space
      {"\xE2\x80\xA8"
       "a b"
       "\xE2\x80\x8A"
       "\xC2\x85",
       "a b"},  // line separator, hair space, NEL
      {"\xE2\x80\x8B"
       "abc",
       "\xE2\x80\x8B"
       "abc"},  // zero-width space is not white space
      {"   ", ""},
      {"", ""},
      {"\xFF abc", "\xFF abc"},  // a broken sequence stops trimming instead of being eaten
  };
  for (const auto& c : cases) EXPECT_EQ(trimUnicodeWhitespace(c.in), c.out) << c.in;
}

TEST(DeviceHash, HashesTrimmedIdentifierFollowedBySalt) {
  const std::string expected = "5cab7eefb946899109a26d26c2b42c7e9a45cad7f0351df4d17853a80cb74481";
  for (const char* id : {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "  3f2504e0-4f89-11d3-9a0c-0305e82c3301\n",
                         "3f2504e0-4f89-11d3-9a0c-0305e82c3301\0\0"})
    EXPECT_EQ(deviceHash(std::string(id)), expected) << id;
  // /etc/machine-id carries a trailing line feed.
  EXPECT_EQ(deviceHash(std::string("0123456789abcdef0123456789abcdef\n")),
            "87e6e8702f56244ee6384c17ba256203c9e651ed4cac278c75685dd5a832fcf3");
}

TEST(DeviceHash, RegistryStyleTrailingNulsAreDropped) {
  const std::string withNuls("3f2504e0-4f89-11d3-9a0c-0305e82c3301\0\0", 38);
  EXPECT_EQ(deviceHash(withNuls), deviceHash(std::string("3f2504e0-4f89-11d3-9a0c-0305e82c3301")));
}

TEST(DeviceHash, MissingOrBlankIdentifierGivesTheFallbackText) {
  for (const std::optional<std::string>& id :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{" \n\t "},
        std::optional<std::string>{std::string("\0\0", 2)}})
    EXPECT_EQ(deviceHash(id), "machine_guid_unavailable");
}

TEST(DeviceHash, IsAlways64LowercaseHexDigits) {
  for (const char* id : {"A", "Ä-ü", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"})
    EXPECT_TRUE(std::regex_match(deviceHash(std::string(id)), std::regex("[0-9a-f]{64}"))) << id;
}

}  // namespace
}  // namespace vocadra::core
