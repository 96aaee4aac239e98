#include <gtest/gtest.h>

#include "desktop/url_scope.h"

namespace vocadra::desktop {
namespace {

TEST(UrlScope, OnlyTheExactSchemeHostAndPortOfAnOriginAreInside) {
  const std::vector<std::string> origins = {"https://api.vocadra.example", "http://127.0.0.1:8787"};
  const std::pair<const char*, bool> cases[] = {
      {"https://api.vocadra.example/v1/auth/me", true},
      {"https://api.vocadra.example", true},
      {"https://API.Vocadra.Example/v1", true},      // host names are case-insensitive
      {"https://api.vocadra.example:443/v1", true},  // the default port written out
      {"HTTPS://api.vocadra.example/", true},
      {"http://127.0.0.1:8787/v1/dictate?x=1", true},
      {"http://127.0.0.1:8788/", false},                     // other port
      {"http://127.0.0.1/", false},                          // default port is not 8787
      {"http://api.vocadra.example/v1", false},              // other scheme
      {"https://api.vocadra.example.evil.example/", false},  // suffix
      {"https://evil.example/?https://api.vocadra.example", false},
      {"https://api.vocadra.example@evil.example/", false},  // user info hides the host
      {"https://evil.example#@api.vocadra.example", false},
      {"ftp://api.vocadra.example/", false},
      {"//api.vocadra.example/v1", false},
      {"/v1/auth/me", false},
      {"https://api.vocadra.example:99999/", false},
      {"https://api.vocadra.example:44x/", false},
      {"", false},
  };
  for (const auto& [url, inside] : cases) EXPECT_EQ(withinOrigins(url, origins), inside) << url;
}

TEST(UrlScope, OriginsAreParsedWithDefaultPortsAndIpv6Literals) {
  EXPECT_EQ(urlOrigin("https://Example.org/x"), (UrlOrigin{"https", "example.org", 443}));
  EXPECT_EQ(urlOrigin("http://[::1]:8787/x"), (UrlOrigin{"http", "[::1]", 8787}));
  EXPECT_EQ(urlOrigin("http://[::1]/"), (UrlOrigin{"http", "[::1]", 80}));
  EXPECT_FALSE(urlOrigin("http://[::1/"));
  EXPECT_FALSE(urlOrigin("http:///path"));
  EXPECT_FALSE(withinOrigins("https://example.org/", {"not an origin"}));
}

}  // namespace
}  // namespace vocadra::desktop
