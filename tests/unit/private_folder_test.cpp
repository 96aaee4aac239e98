#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace vocadra::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFolder, IsMadeClosedWhenMissing) {
  testing::TempFolder temp{"vocadra-private"};
  const auto folder = temp.path() / "instance";
  EXPECT_EQ(ensurePrivateFolder(folder), std::nullopt);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(ensurePrivateFolder(folder), std::nullopt) << "and accepted as it is the next time";
}

TEST(PrivateFolder, RefusesWhatSomeoneElseCouldHavePlacedThere) {
  testing::TempFolder temp{"vocadra-private"};
  struct Case {
    const char* what;
    void (*place)(const fs::path&);
    const char* reason;
  };
  const Case cases[] = {
      {"a folder open to others",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::all);
       },
       "open to other users"},
      {"a link to a private folder",
       [](const fs::path& p) {
         fs::create_directory(p.string() + "-target");
         fs::permissions(p.string() + "-target", fs::perms::owner_all);
         fs::create_directory_symlink(p.string() + "-target", p);
       },
       "is not a folder"},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "is not a folder"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const auto folder = temp.path() / ("case" + std::to_string(i++));
    c.place(folder);
    const auto reason = ensurePrivateFolder(folder);
    ASSERT_TRUE(reason.has_value()) << c.what;
    EXPECT_NE(reason->find(c.reason), std::string::npos) << c.what << ": " << *reason;
  }
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can give a folder to another user here";
  testing::TempFolder temp{"vocadra-private"};
  const auto folder = temp.path() / "theirs";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const auto reason = ensurePrivateFolder(folder);
  ASSERT_TRUE(reason.has_value());
  EXPECT_NE(reason->find("another user"), std::string::npos) << *reason;
}

}  // namespace
}  // namespace vocadra::platform
