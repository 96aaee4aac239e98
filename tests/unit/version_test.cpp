#include "update/version.h"

#include <gtest/gtest.h>

namespace vocadra::update {
namespace {

AppVersion parsed(std::string_view text) {
  AppVersionOrError v = parseAppVersion(text);
  if (auto* why = std::get_if<std::string>(&v)) throw std::runtime_error(*why);
  return std::get<AppVersion>(v);
}

TEST(AppVersion, OrdersByPrecedence) {
  // Each pair: the first is older than the second.
  const std::pair<const char*, const char*> older[] = {
      {"1.9.9", "1.10.0"},  // numbers, not text
      {"1.1.1", "1.2.0"},
      {"1.1.9", "1.1.10"},
      {"0.9.0", "1.0.0"},
      {"1.2.0-beta", "1.2.0"},  // a pre-release is older than its release
      {"1.2.0-rc.1", "1.2.0"},
      {"1.1.1", "1.2.0-rc.1"},  // but newer than the release before
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric identifiers rank below alphanumeric ones
      {"1.0.0-beta.2", "1.0.0-beta.11"},      // numeric identifiers compare as numbers
      {"1.0.0-beta.11", "1.0.0-rc.1"},
  };
  for (const auto& [a, b] : older) {
    EXPECT_LT(parsed(a), parsed(b)) << a << " < " << b;
    EXPECT_GT(parsed(b), parsed(a)) << b << " > " << a;
  }
}

TEST(AppVersion, EqualityIgnoresTheLeadingVAndBuildMetadata) {
  EXPECT_EQ(parsed("v1.2.3"), parsed("1.2.3"));
  EXPECT_EQ(parsed("V1.2.3"), parsed("1.2.3"));
  EXPECT_EQ(parsed("1.2.3+build.5"), parsed("1.2.3"));
  EXPECT_NE(parsed("1.2.3-rc.1"), parsed("1.2.3"));

  const AppVersion v = parsed("v10.20.30-rc.1+exp.sha.5114f85");
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 30u);
  EXPECT_EQ(v.preRelease, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v.build, "exp.sha.5114f85");
  EXPECT_EQ(v.text(), "10.20.30-rc.1+exp.sha.5114f85");
}

TEST(AppVersion, RejectsWhatIsNotAVersion) {
  for (const char* text : {"",           "v",       "1",           "1.2",      "1.2.3.4",
                           "1.2.x",      "01.2.3",  "1.02.3",      "1.2.03",   " 1.2.3",
                           "1.2.3 ",     "1.2.3-",  "1.2.3-rc..1", "1.2.3-01", "1.2.3+",
                           "1.2.3-rc_1", "vv1.2.3", "-1.2.3",      "1.2.-3",   "99999999999999999999.0.0"}) {
    const AppVersionOrError v = parseAppVersion(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(v)) << '"' << text << '"';
    EXPECT_TRUE(std::get<std::string>(v).starts_with("invalid version")) << std::get<std::string>(v);
  }
}

}  // namespace
}  // namespace vocadra::update
