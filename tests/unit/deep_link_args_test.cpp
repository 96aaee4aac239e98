#include <gtest/gtest.h>

#include "desktop/deep_link_args.h"

namespace vocadra::desktop {
namespace {

TEST(DeepLinkArguments, OnlyArgumentsBeginningWithTheExactSchemeAreForwarded) {
  const std::vector<std::string> arguments = {
      "/usr/bin/vocadra",                          // program path
      "vocadra://auth?state=x&token=t&refresh=r",  // forwarded
      "VOCADRA://auth",                            // capitals
      "vocadra:/x",                                // one slash
      "vocadra://",                                // exactly 10 bytes: forwarded
      "vocadra:/",                                 // 9 bytes
      " vocadra://auth",                           // leading space
      "--flag",
      "vocadra://asana-connected?state=s&link=l",  // forwarded, after the others
  };
  EXPECT_EQ(deepLinkArguments(arguments),
            (std::vector<std::string>{"vocadra://auth?state=x&token=t&refresh=r", "vocadra://",
                                      "vocadra://asana-connected?state=s&link=l"}));
  EXPECT_TRUE(deepLinkArguments({"/usr/bin/vocadra"}).empty());
}

}  // namespace
}  // namespace vocadra::desktop
