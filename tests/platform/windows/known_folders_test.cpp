// The per-user folders, compared with what Wine's environment says they are.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/known_folders.h"

namespace vocadra::platform {
namespace {

TEST(WindowsKnownFolders, AreTheFoldersTheUsersEnvironmentNames) {
  const struct {
    const wchar_t* variable;
    std::optional<std::filesystem::path> folder;
  } cases[] = {{L"LOCALAPPDATA", localAppDataFolder()}, {L"APPDATA", userConfigFolder()}};
  for (const auto& [variable, folder] : cases) {
    SCOPED_TRACE(testing::Message() << std::filesystem::path(variable).string());
    const wchar_t* expected = _wgetenv(variable);
    ASSERT_NE(expected, nullptr);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->wstring(), std::wstring(expected));
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
  }
  EXPECT_NE(localAppDataFolder(), userConfigFolder()) << "local and roaming data are different folders";
}

}  // namespace
}  // namespace vocadra::platform
