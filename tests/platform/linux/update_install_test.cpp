#include "platform/update_install.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace vocadra::platform {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readAllFrom(int fd) {
  std::string out;
  std::array<char, 4096> buffer;
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) out.append(buffer.data(), n);
  return out;
}

std::string outputOf(const fs::path& program) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("'" + program.string() + "'").c_str(), "r"), ::pclose);
  std::string out;
  std::array<char, 256> buffer;
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

class UpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target = folder / "vocadra";
    std::ofstream(target, std::ios::binary) << "#!/bin/sh\necho old\n";
    fs::permissions(target, fs::perms::owner_all);
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }

  testing::TempFolder temp{"vocadra-update-install"};
  const fs::path& folder = temp.path();
  fs::path target;
};

TEST_F(UpdateInstallTest, ReplacesTheProgramWhileTheRunningCopyKeepsItsOwnFile) {
  // An open descriptor stands in for the running process, which holds the old file the same way.
  const int running = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(running, 0);
  struct stat before {};
  ASSERT_EQ(::fstat(running, &before), 0);

  const std::string update = "#!/bin/sh\necho new\n";
  const std::optional<std::string> error = installUpdate(update, target);
  ASSERT_EQ(error, std::nullopt) << *error;

  EXPECT_EQ(contentsOf(target), update);
  EXPECT_EQ(outputOf(target), "new\n") << "the new file is executable";
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file under the name, not the old one rewritten";
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(readAllFrom(running), "#!/bin/sh\necho old\n") << "the running copy is untouched";
  ::close(running);
  EXPECT_EQ(entries(), std::vector<std::string>{"vocadra"}) << "no temporary file left behind";
}

TEST_F(UpdateInstallTest, AFailedInstallLeavesTheOldProgramAndNoTemporaryFile) {
  EXPECT_EQ(installUpdate("", target), "the update is empty");
  EXPECT_EQ(contentsOf(target), "#!/bin/sh\necho old\n");

  // A folder under the target's name cannot be replaced by a file.
  const fs::path occupied = folder / "occupied";
  fs::create_directories(occupied / "inside");
  const std::optional<std::string> error = installUpdate("#!/bin/sh\n", occupied);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("cannot replace " + occupied.string())) << *error;
  EXPECT_TRUE(fs::is_directory(occupied / "inside"));

  const std::optional<std::string> missing =
      installUpdate("#!/bin/sh\n", folder / "no-such-folder" / "vocadra");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->starts_with("cannot create a file in")) << *missing;

  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"occupied", "vocadra"}));
}

TEST(RunningExecutable, NamesThisTestProgram) {
  const std::optional<fs::path> exe = runningExecutable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "platform_tests");
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

// The kernel renames the link of a replaced program to "<path> (deleted)"; a restart after an update must
// still find the new program under the original name. Runs a copy of this test program, which replaces
// itself and reports what it sees.
TEST(RunningExecutable, StillNamesTheProgramFileAfterItWasReplaced) {
  if (const char* expected = std::getenv("VOCADRA_REPLACE_SELF")) {
    const std::optional<fs::path> exe = runningExecutable();
    ASSERT_EQ(exe, fs::path(expected));
    ASSERT_EQ(installUpdate("#!/bin/sh\necho new\n", *exe), std::nullopt);
    EXPECT_EQ(runningExecutable(), fs::path(expected));
    return;
  }
  const testing::TempFolder folder("vocadra-replace-self");
  const fs::path copy = folder / "platform_tests";
  fs::copy_file("/proc/self/exe", copy);
  fs::permissions(copy, fs::perms::owner_all);
  const std::string command =
      "VOCADRA_REPLACE_SELF='" + copy.string() + "' '" + copy.string() +
      "' --gtest_filter=RunningExecutable.StillNamesTheProgramFileAfterItWasReplaced 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string output;
  std::array<char, 512> buffer;
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) output += buffer.data();
  const int status = ::pclose(pipe.release());
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(contentsOf(copy), "#!/bin/sh\necho new\n") << "the copy replaced itself";
}

}  // namespace
}  // namespace vocadra::platform
