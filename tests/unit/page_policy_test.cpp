#include <gtest/gtest.h>

#include "config/content_policy.h"
#include "desktop/page_policy.h"

namespace vocadra {
namespace {

TEST(ContentSecurityPolicy, ListsTheServiceOriginsForConnectionsOnly) {
  EXPECT_EQ(config::contentSecurityPolicy("https://api.example.ru", "https://example.ru"),
            "default-src 'self'; connect-src 'self' https://api.example.ru https://example.ru; img-src "
            "'self' data:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'; base-uri 'none'; "
            "form-action 'none'");
  // The development service serves API and site from one origin.
  EXPECT_NE(config::contentSecurityPolicy("http://127.0.0.1:8787", "http://127.0.0.1:8787")
                .find("connect-src 'self' http://127.0.0.1:8787;"),
            std::string::npos);
}

TEST(PagePolicy, PolicyBecomesTheFirstElementOfTheHead) {
  struct Case {
    const char* html;
    const char* expected;
  };
  const Case cases[] = {
      {"<!doctype html><html><head><title>x</title></head></html>",
       "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" "
       "content=\"P\"><title>x</title>"
       "</head></html>"},
      {"<html><HEAD lang=\"ru\"><meta charset=\"utf-8\"></HEAD>",
       "<html><HEAD lang=\"ru\"><meta http-equiv=\"Content-Security-Policy\" content=\"P\"><meta "
       "charset=\"utf-8\">"
       "</HEAD>"},
      {"<header><p>no head</p></header>",
       "<meta http-equiv=\"Content-Security-Policy\" content=\"P\"><header><p>no head</p></header>"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::withContentSecurityPolicy(c.html, "P"), c.expected);
}

TEST(PagePolicy, QuotesInThePolicyCannotBreakOutOfTheAttribute) {
  const std::string html = desktop::withContentSecurityPolicy("<head></head>", "a\"><script>x</script>");
  EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
  EXPECT_NE(html.find("a&quot;>&lt;script>"), std::string::npos) << html;
}

}  // namespace
}  // namespace vocadra
