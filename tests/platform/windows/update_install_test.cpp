// Installing an update over the program file, on Wine's file system: the old program kept as a backup, the
// new one under its name, and a running program replacing its own file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/update_install.h"
#include "platform/windows/com_ptr.h"
#include "support/temp_folder.h"

namespace vocadra::platform {
namespace {

namespace fs = std::filesystem;
using windows::UniqueHandle;

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::wstring> entries(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

class WindowsUpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override { write(target, "old program"); }

  testing::TempFolder temp{"vocadra-update-install"};
  const fs::path& folder = temp.path();
  const fs::path target = folder / L"Вокадра.exe";
  const fs::path backup = folder / L"Вокадра.exe.old";
};

TEST_F(WindowsUpdateInstall, PutsTheNewProgramInPlaceAndKeepsTheOldOneAsABackup) {
  ASSERT_EQ(installUpdate("first update", target), std::nullopt);
  EXPECT_EQ(contentsOf(target), "first update");
  EXPECT_EQ(contentsOf(backup), "old program");

  // The next update's backup is the program it replaces.
  ASSERT_EQ(installUpdate(std::string("second\0update", 13), target), std::nullopt);
  EXPECT_EQ(contentsOf(target), std::string("second\0update", 13)) << "bytes as they are";
  EXPECT_EQ(contentsOf(backup), "first update");
  EXPECT_EQ(entries(folder), (std::vector<std::wstring>{L"Вокадра.exe", L"Вокадра.exe.old"}))
      << "no temporary file left behind";
}

TEST_F(WindowsUpdateInstall, ABackupThatCannotBeReplacedLeavesTheUpdateInPlaceOfTheProgram) {
  // An earlier backup still in use, as it is by a program that was updated but not restarted.
  write(backup, "still running");
  UniqueHandle held(
      CreateFileW(backup.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);

  ASSERT_EQ(installUpdate("update", target), std::nullopt);
  held.reset();
  EXPECT_EQ(contentsOf(target), "update");
  EXPECT_EQ(contentsOf(backup), "still running");
  EXPECT_EQ(entries(folder).size(), 2u) << "no temporary file left behind";
}

TEST_F(WindowsUpdateInstall, AFailedInstallLeavesTheOldProgramAndNoTemporaryFile) {
  EXPECT_EQ(installUpdate("", target), "the update is empty");

  const fs::path occupied = folder / "occupied";
  fs::create_directories(occupied / "inside");
  const auto folderError = installUpdate("update", occupied);
  ASSERT_TRUE(folderError);
  EXPECT_TRUE(folderError->starts_with("cannot replace ")) << *folderError;
  EXPECT_TRUE(fs::is_directory(occupied / "inside"));

  const auto missing = installUpdate("update", folder / "no-such-folder" / "vocadra.exe");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->starts_with("cannot create a file in")) << *missing;

  EXPECT_EQ(contentsOf(target), "old program");
  EXPECT_EQ(entries(folder), (std::vector<std::wstring>{L"occupied", L"Вокадра.exe"}));
}

TEST_F(WindowsUpdateInstall, AProgramThatIsNotThereYetIsSimplyPutThere) {
  const fs::path fresh = folder / "fresh.exe";
  ASSERT_EQ(installUpdate("program", fresh), std::nullopt);
  EXPECT_EQ(contentsOf(fresh), "program");
  EXPECT_FALSE(fs::exists(folder / "fresh.exe.old"));
}

TEST(WindowsRunningExecutable, NamesThisTestProgram) {
  const auto exe = runningExecutable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "windows_platform_tests.exe");
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

// A copy of this test program replaces its own file while it runs, as the app does when it installs an
// update, and reports what it then sees.
TEST(WindowsRunningExecutable, AProgramReplacesItsOwnFileWhileRunning) {
  if (const char* self = std::getenv("VOCADRA_REPLACE_SELF")) {
    const auto exe = runningExecutable();
    ASSERT_TRUE(exe);
    ASSERT_EQ(*exe, fs::path(self));
    ASSERT_EQ(installUpdate("the new program", *exe), std::nullopt);
    EXPECT_EQ(runningExecutable(), exe) << "the name to restart is still the program's";
    // A second update before any restart: the running program now lives in the backup.
    ASSERT_EQ(installUpdate("a newer program", *exe), std::nullopt);
    return;
  }
  const auto exe = runningExecutable();
  ASSERT_TRUE(exe);
  const testing::TempFolder folder("vocadra-replace-self");
  const fs::path copy = folder / "windows_platform_tests.exe";
  fs::copy_file(*exe, copy);
  const std::string original = contentsOf(copy);

  std::wstring command = L"\"" + copy.wstring() +
                         L"\" --gtest_filter=WindowsRunningExecutable.AProgramReplacesItsOwnFileWhileRunning";
  ASSERT_TRUE(SetEnvironmentVariableW(L"VOCADRA_REPLACE_SELF", copy.c_str()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &process);
  SetEnvironmentVariableW(L"VOCADRA_REPLACE_SELF", nullptr);
  ASSERT_TRUE(started) << GetLastError();
  UniqueHandle child(process.hProcess), thread(process.hThread);
  ASSERT_EQ(WaitForSingleObject(child.get(), 60'000), WAIT_OBJECT_0);
  DWORD status = 1;
  ASSERT_TRUE(GetExitCodeProcess(child.get(), &status));
  EXPECT_EQ(status, 0u) << "the copy's own checks failed (its output is above)";
  EXPECT_EQ(contentsOf(copy), "a newer program");
  const std::string backup = contentsOf(folder / "windows_platform_tests.exe.old");
  EXPECT_TRUE(backup == original || backup == "the new program") << "the backup holds a program";
}

}  // namespace
}  // namespace vocadra::platform
