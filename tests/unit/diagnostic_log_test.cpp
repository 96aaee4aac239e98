#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/diagnostic_log.h"
#include "support/temp_folder.h"

namespace vocadra::core {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "=== Vocadra 1.1.1 start ===";

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> messages(const fs::path& p) {
  // Each line is "[<seconds>] <message>"; returns the messages after checking the stamp.
  std::vector<std::string> out;
  std::istringstream in(readAll(p));
  static const std::regex line(R"(^\[(0|[1-9][0-9]*)\] (.*)$)");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(l, m, line)) << l;
    out.push_back(m.size() > 2 ? m[2].str() : l);
  }
  return out;
}

class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override { log.setEchoToStandardError(false); }

  testing::TempFolder temp{"vocadra-log"};
  const fs::path& dir = temp.path();
  fs::path folder() const { return dir / "ru.vocadra.app" / "logs"; }
  fs::path file() const { return folder() / "vocadra.log"; }
  DiagnosticLog log;
};

TEST(LogLineFormat, StampSpaceMessageLineFeed) {
  EXPECT_EQ(formatLogLine(1765000000, "[ui] hello"), "[1765000000] [ui] hello\n");
  EXPECT_EQ(formatLogLine(0, ""), "[0] \n");
  EXPECT_EQ(formatLogLine(3, "Привет\tмир"), "[3] Привет\tмир\n") << "text and tabs as they are";
}

TEST(LogLineFormat, AMessageNeverMakesALineOfItsOwn) {
  struct Case {
    std::string message;
    std::string line;
  };
  for (const Case& c : {
           Case{"a\nb", "[7] a\\nb\n"},
           Case{"ok\n[7] [updater] installed update 99.0.0",
                "[7] ok\\n[7] [updater] installed update 99.0.0\n"},
           Case{"cr\rlf", "[7] cr\\rlf\n"},
           Case{std::string("nul\0esc\x1b[31mdel\x7f", 16), "[7] nul\\x00esc\\x1B[31mdel\\x7F\n"},
       }) {
    EXPECT_EQ(formatLogLine(7, c.message), c.line);
  }
}

TEST(LogLineFormat, ALongMessageIsCutAtTheLimitOnACharacterBoundary) {
  const std::string ascii(kLogMessageLimit + 100, 'x');
  EXPECT_EQ(formatLogLine(1, ascii), "[1] " + std::string(kLogMessageLimit, 'x') + " [100 more bytes cut]\n");
  // Two-byte letters after one ASCII one: the limit falls inside a letter, and the whole letter goes.
  std::string cyrillic = "x";
  while (cyrillic.size() < kLogMessageLimit + 10) cyrillic += "ж";
  const std::string cut = std::to_string(cyrillic.size() - (kLogMessageLimit - 1));
  EXPECT_EQ(formatLogLine(1, cyrillic),
            "[1] " + cyrillic.substr(0, kLogMessageLimit - 1) + " [" + cut + " more bytes cut]\n");
}

TEST_F(DiagnosticLogTest, StartCreatesFoldersAndWritesBannerWithCurrentTime) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  log.startUp(folder());
  ASSERT_NE(log.path(), nullptr);
  EXPECT_EQ(*log.path(), file());
  const std::string text = readAll(file());
  EXPECT_EQ(messages(file()), std::vector<std::string>{kBanner});
  const long long stamp = std::stoll(text.substr(1));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, before + 5);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(DiagnosticLogTest, OversizedLogIsDeletedAtStartOnlyAboveTheLimit) {
  struct Case {
    std::uintmax_t size;
    bool kept;
  };
  for (const Case c :
       {Case{5'242'880, true}, Case{5'242'881, false}, Case{6'000'000, false}, Case{10, true}}) {
    DiagnosticLog fresh;
    fresh.setEchoToStandardError(false);
    fs::remove_all(dir);
    fs::create_directories(folder());
    {
      std::ofstream out(file(), std::ios::binary);
      out << std::string(c.size, 'x');
    }
    fresh.startUp(folder());
    const std::string text = readAll(file());
    const std::size_t banner = kBanner.size() + 1;
    if (c.kept) {
      EXPECT_EQ(text.substr(0, c.size), std::string(c.size, 'x')) << c.size;
      EXPECT_NE(text.find(kBanner, c.size), std::string::npos) << c.size;
    } else {
      EXPECT_EQ(messages(file()), std::vector<std::string>{kBanner}) << c.size;
      EXPECT_LT(text.size(), banner + 20) << c.size;
    }
  }
}

TEST_F(DiagnosticLogTest, TheSizeLimitHoldsWhileRunning) {
  log.startUp(folder());
  const std::string message(kLogMessageLimit, 'm');
  for (int i = 0; i < 1000; ++i) {  // 8 MiB of lines
    log.write(message);
    ASSERT_LE(fs::file_size(file()), kLogSizeLimit + kLogMessageLimit + 32) << "after line " << i;
  }
  EXPECT_GT(fs::file_size(file()), 0u);
}

TEST_F(DiagnosticLogTest, FolderAndFileAreTheUsersAlone) {
  fs::create_directories(folder());
  std::ofstream(file()) << "an older log\n";
  fs::permissions(file(), fs::perms::all);
  log.startUp(folder());
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(file());
  log.write("[ui] a new file");
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DiagnosticLogTest, DeletedFileIsRecreatedByTheNextLineWithoutBanner) {
  log.startUp(folder());
  log.write("[ui] first");
  fs::remove(file());
  log.write("[ui] after delete");
  EXPECT_EQ(messages(file()), std::vector<std::string>{"[ui] after delete"});
}

TEST_F(DiagnosticLogTest, UnwritableFolderNeverFailsTheCaller) {
  // A plain file where the folder should be: creation fails even for root.
  fs::create_directories(dir);
  std::ofstream(dir / "ru.vocadra.app") << "not a folder";
  log.startUp(folder());
  EXPECT_NO_THROW(log.write("[ui] goes nowhere"));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(DiagnosticLogTest, NoFolderMeansNoFileAndThePathStaysUnset) {
  log.startUp(std::nullopt);
  EXPECT_EQ(log.path(), nullptr);
  EXPECT_NO_THROW(log.write("[hotkey] before setup"));
}

TEST_F(DiagnosticLogTest, PathIsSetOnceAndLaterStartsDoNotMoveIt) {
  log.startUp(folder());
  log.startUp(dir / "elsewhere");
  EXPECT_EQ(*log.path(), file());
  EXPECT_EQ(messages(file()), (std::vector<std::string>{kBanner, kBanner}));
}

TEST_F(DiagnosticLogTest, LinesFromManyThreadsStayWhole) {
  log.startUp(folder());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        log.write("[audio] thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  const auto lines = messages(file());
  ASSERT_EQ(lines.size(), 1u + 8 * 200);
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(\[audio\] thread [0-7] line [0-9]+)"))) << lines[i];
}

}  // namespace
}  // namespace vocadra::core
