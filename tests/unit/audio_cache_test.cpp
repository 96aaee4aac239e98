#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "audio/cache.h"
#include "audio/recording_journal.h"
#include "support/temp_folder.h"

namespace vocadra::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Entry names of a folder, marked by kind: "name/" for a folder, "name@" for a symbolic link.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const auto status = e.symlink_status();
    out.insert(e.path().filename().string() + (fs::is_symlink(status)     ? "@"
                                               : fs::is_directory(status) ? "/"
                                                                          : ""));
  }
  return out;
}

class AudioCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.setEchoToStandardError(false);
    log.startUp(root / "logs");
    cache = makeCache(folder);
  }

  std::unique_ptr<AudioCache> makeCache(std::optional<fs::path> at, AudioCache::Journals journals = {}) {
    auto made = std::make_unique<AudioCache>(
        log, std::move(at), [this] { return wav; }, [this] { return now; }, std::move(journals));
    d = std::make_unique<core::Dispatcher>(pool);
    made->addCommands(*d);
    return made;
  }

  core::CommandResult call(std::string_view name, const Json& args = Json::object()) {
    core::CommandResult out{false, "not completed"};
    d->call(name, args, [&](core::CommandResult r) { out = std::move(r); });
    return out;
  }
  core::CommandResult save(const std::string& id) { return call("meeting_save_audio", {{"meetingId", id}}); }

  std::vector<std::string> logLines() {
    std::ifstream in(root / "logs" / "vocadra.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("] ");
      if (at != std::string::npos && line.find("===") == std::string::npos)
        out.push_back(line.substr(at + 2));
    }
    return out;
  }

  // A cache folder holding a little of everything that is not ours besides our recordings: a sub-folder
  // with a file, links to a file and to a folder outside, and a dangling link. Everything is a year old.
  void populate() {
    writeFile(folder / "a.wav", "0123456789");
    writeFile(folder / "notes.txt", "abc");
    writeFile(folder / "no-extension", "");
    writeFile(folder / ".hidden", "four");
    writeFile(folder / "sub" / "inner.wav", std::string(100, 'x'));
    writeFile(outside / "kept.wav", std::string(1000, 'k'));
    writeFile(outside / "dir" / "deep.wav", "deep");
    fs::create_symlink(outside / "kept.wav", folder / "link-file");
    fs::create_directory_symlink(outside / "dir", folder / "link-dir");
    fs::create_symlink(outside / "missing.wav", folder / "dangling");
    for (const auto* p : {"a.wav", "notes.txt", "no-extension", ".hidden", "sub/inner.wav", "sub"})
      fs::last_write_time(folder / p, now - 365 * 24h);
    fs::last_write_time(outside / "kept.wav", now - 365 * 24h);
  }

  testing::TempFolder temp{"vocadra-audio-cache"};
  const fs::path& root = temp.path();
  fs::path folder = *audioCacheFolder(root / "local");
  fs::path outside = root / "outside";
  core::DiagnosticLog log;
  std::optional<Bytes> wav = bytes("RIFF-one");
  fs::file_time_type now = std::chrono::file_clock::now();
  core::TaskPool pool;
  std::unique_ptr<core::Dispatcher> d;
  std::unique_ptr<AudioCache> cache;
};

TEST(AudioCacheFolder, SitsInTheApplicationsLocalDataFolder) {
  EXPECT_EQ(audioCacheFolder(fs::path("/home/u/.local/share")),
            fs::path("/home/u/.local/share/ru.vocadra.app/audio"));
  EXPECT_EQ(audioCacheFolder(std::nullopt), std::nullopt);
}

TEST_F(AudioCacheTest, SaveCreatesTheFolderWritesTheWavAndLogsIt) {
  ASSERT_FALSE(fs::exists(root / "local"));
  const core::CommandResult first = save("m-1");
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, nullptr);
  EXPECT_EQ(readAll(folder / "m-1.wav"), "RIFF-one");

  wav = bytes("RIFF-second");
  ASSERT_TRUE(save("m-1").ok);
  EXPECT_EQ(readAll(folder / "m-1.wav"), "RIFF-second") << "the later save wins";
  EXPECT_EQ(listing(folder), std::set<std::string>{"m-1.wav"}) << "no temporary file is left behind";
  const std::string path = (folder / "m-1.wav").string();
  EXPECT_EQ(logLines(), (std::vector<std::string>{"[audio] saved 8 bytes -> " + path,
                                                  "[audio] saved 11 bytes -> " + path}));
}

TEST_F(AudioCacheTest, SaveReplacesTheFileInsteadOfRewritingIt) {
  ASSERT_TRUE(save("m-1").ok);
  // Another name for the old file: a save that truncated and rewrote it in place would change this too,
  // and a crash half-way would leave a partial WAV under the meeting's name.
  fs::create_hard_link(folder / "m-1.wav", root / "held.wav");
  wav = bytes("RIFF-second");
  ASSERT_TRUE(save("m-1").ok);
  EXPECT_EQ(readAll(root / "held.wav"), "RIFF-one");
  EXPECT_EQ(readAll(folder / "m-1.wav"), "RIFF-second");
}

TEST_F(AudioCacheTest, MeetingIdsBecomeSafeFileNamesInsideTheFolder) {
  struct Case {
    std::string id;
    const char* file;
  };
  const Case cases[] = {
      {"abc-XYZ-019", "abc-XYZ-019.wav"},
      {"a/b:c", "a_b_c.wav"},
      {"../../escape", "______escape.wav"},
      {"/etc/passwd", "_etc_passwd.wav"},
      {"..\\..\\x", "______x.wav"},
      {"..", "__.wav"},
      {"Встреча", "_______.wav"},
      {"\xF0\x9F\x8E\x99\xEF\xB8\x8F call", "___call.wav"},  // microphone emoji + variation selector
      {std::string("a\0b", 3), "a_b.wav"},
      {"e\xCC\x81", "e_.wav"},  // "e" + combining acute: two scalar values
      {"\xC0\xAF", "__.wav"},   // an overlong "/" is two broken bytes, not a slash
      {"a\xE2\x82", "a_.wav"},  // a cut-off letter is one replacement
      {"", ".wav"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root / "local");
    const core::CommandResult r = save(c.id);
    ASSERT_TRUE(r.ok) << r.value << " for " << ::testing::PrintToString(c.id);
    EXPECT_EQ(listing(folder), std::set<std::string>{c.file}) << ::testing::PrintToString(c.id);
    std::set<fs::path> written;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path().parent_path() != root / "logs") written.insert(e.path());
    EXPECT_EQ(written, std::set<fs::path>{folder / c.file}) << ::testing::PrintToString(c.id);
  }
}

TEST_F(AudioCacheTest, SaveWithoutARecordingWritesNothing) {
  for (const std::optional<Bytes>& none : {std::optional<Bytes>(), std::optional<Bytes>(Bytes{})}) {
    wav = none;
    const core::CommandResult r = save("m-1");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "no_recording");
  }
  EXPECT_FALSE(fs::exists(folder / "m-1.wav"));
  EXPECT_TRUE(logLines().empty());
}

TEST_F(AudioCacheTest, SaveReplacesALinkWithoutWritingThroughIt) {
  writeFile(outside / "victim.wav", "untouched");
  fs::create_directories(folder);
  fs::create_symlink(outside / "victim.wav", folder / "m-1.wav");
  ASSERT_TRUE(save("m-1").ok);
  EXPECT_EQ(readAll(outside / "victim.wav"), "untouched");
  EXPECT_EQ(listing(folder), std::set<std::string>{"m-1.wav"});
  EXPECT_EQ(readAll(folder / "m-1.wav"), "RIFF-one");
}

TEST_F(AudioCacheTest, AFailedWriteReportsThePathAndLeavesNoTemporaryFile) {
  writeFile(folder / "m-1.wav" / "inside", "x");  // a folder where the file should go
  const core::CommandResult r = save("m-1");
  ASSERT_FALSE(r.ok);
  const std::string prefix = "cannot write " + (folder / "m-1.wav").string() + ": ";
  EXPECT_EQ(r.value.get<std::string>().substr(0, prefix.size()), prefix) << r.value;
  EXPECT_GT(r.value.get<std::string>().size(), prefix.size()) << "the system's reason follows";
  EXPECT_EQ(listing(folder), std::set<std::string>{"m-1.wav/"});
  EXPECT_EQ(readAll(folder / "m-1.wav" / "inside"), "x");
  EXPECT_TRUE(logLines().empty());
}

TEST_F(AudioCacheTest, AFolderThatCannotBeHadGivesItsTextWhereTheCommandReportsOne) {
  struct Case {
    const char* name;
    std::optional<fs::path> folder;
    std::optional<fs::path> blocker;  // a plain file standing where a folder has to be
    std::string error;
  };
  const fs::path app = root / "local" / "ru.vocadra.app";
  const Case cases[] = {
      {"file in place of the folder", folder, folder, "cannot create folder " + folder.string() + ": "},
      {"file in place of a parent", folder, app, "cannot create folder " + folder.string() + ": "},
      {"no local data folder", std::nullopt, std::nullopt,
       "cannot resolve the local application-data folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "local");
    if (c.blocker) writeFile(*c.blocker, "plain");
    cache = makeCache(c.folder);
    for (const char* command : {"meeting_save_audio", "clear_audio"}) {
      const core::CommandResult r = call(command, {{"meetingId", "m-1"}});
      ASSERT_FALSE(r.ok) << command;
      const std::string text = r.value.get<std::string>();
      if (c.blocker) {
        EXPECT_EQ(text.substr(0, c.error.size()), c.error) << command;
        EXPECT_GT(text.size(), c.error.size()) << command << ": the system's reason follows";
      } else {
        EXPECT_EQ(text, c.error) << command;
      }
    }
    EXPECT_EQ(call("audio_stats").value,
              Json::parse(R"({"count":0,"bytes":0,"keptDictations":0,"keptDictationBytes":0})"));
    const core::CommandResult evicted = call("evict_audio", Json::parse(R"({"maxAgeSecs":0})"));
    EXPECT_TRUE(evicted.ok);
    EXPECT_EQ(evicted.value, nullptr);
    if (c.blocker) {
      EXPECT_EQ(readAll(*c.blocker), "plain");
    }
  }
  EXPECT_TRUE(logLines().empty());
}

TEST_F(AudioCacheTest, StatsCountRegularFilesOfAnyKindOnly) {
  EXPECT_EQ(call("audio_stats").value.dump(),
            R"({"count":0,"bytes":0,"keptDictations":0,"keptDictationBytes":0})")
      << "a missing folder is empty";
  EXPECT_TRUE(fs::is_directory(folder)) << "and is created";
  populate();
  const core::CommandResult r = call("audio_stats");
  ASSERT_TRUE(r.ok);
  // a.wav, notes.txt, no-extension and .hidden; not the sub-folder's file nor anything behind a link.
  EXPECT_EQ(r.value.dump(), R"({"count":4,"bytes":17,"keptDictations":0,"keptDictationBytes":0})");
}

TEST_F(AudioCacheTest, DeletingCommandsTouchOnlyRegularFiles) {
  struct Case {
    const char* command;
    const char* args;
    Json result;
  };
  const Case cases[] = {
      {"clear_audio", "{}", {{"keptDictations", 0}}},
      {"evict_audio", R"({"maxAgeSecs":0})", nullptr},
      {"evict_audio", R"({"maxAgeSecs":60})", nullptr},  // everything is older than that
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.args);
    fs::remove_all(root / "local");
    fs::remove_all(outside);
    populate();
    const core::CommandResult r = call(c.command, Json::parse(c.args));
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, c.result);
    EXPECT_EQ(listing(folder), (std::set<std::string>{"sub/", "link-file@", "link-dir@", "dangling@"}));
    EXPECT_EQ(listing(folder / "sub"), std::set<std::string>{"inner.wav"});
    EXPECT_EQ(readAll(outside / "kept.wav"), std::string(1000, 'k'));
    EXPECT_EQ(readAll(outside / "dir" / "deep.wav"), "deep");
  }
}

TEST_F(AudioCacheTest, EvictionCountsWholeSecondsOfAgeAndNeverTrustsFutureTimes) {
  struct Case {
    std::uint64_t maxAgeSecs;
    std::chrono::nanoseconds age;  // negative: last written in the future
    bool evicted;
  };
  constexpr std::uint64_t week = 604800;
  const Case cases[] = {
      {week, 604800900ms, false},  // 604800 whole seconds is not more than a week
      {week, 604801s, true},
      {week, 604801900ms, true},
      {week, 604800s, false},
      {week, 0s, false},
      {week, -1ns, false},
      {week, -1h, false},
      {2592000, 2592000999ms, false},
      {2592000, 2592001s, true},
      {1, 1999ms, false},
      {1, 2s, true},
      {0, 0s, true},
      {0, -24h, true},  // 0 deletes whatever the time says
      {UINT64_MAX, 100 * 365 * 24h, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxAgeSecs) + " s, age " + std::to_string(c.age.count()) + " ns");
    writeFile(folder / "m.wav", "RIFF");
    fs::last_write_time(folder / "m.wav", now - c.age);
    ASSERT_EQ(fs::last_write_time(folder / "m.wav"), now - c.age) << "this file system keeps nanoseconds";
    const core::CommandResult r = call("evict_audio", {{"maxAgeSecs", c.maxAgeSecs}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(!fs::exists(folder / "m.wav"), c.evicted);
  }
}

TEST_F(AudioCacheTest, ArgumentErrorsRunNothing) {
  writeFile(folder / "old.wav", "RIFF");
  fs::last_write_time(folder / "old.wav", now - 365 * 24h);
  struct Case {
    const char* command;
    const char* args;
    const char* key;
  };
  const Case cases[] = {
      {"evict_audio", R"({"maxAgeSecs":-1})", "`maxAgeSecs`"},
      {"evict_audio", R"({"maxAgeSecs":1.5})", "`maxAgeSecs`"},
      {"evict_audio", R"({"maxAgeSecs":"0"})", "`maxAgeSecs`"},
      {"evict_audio", "{}", "`maxAgeSecs`"},
      {"meeting_save_audio", "{}", "`meetingId`"},
      {"meeting_save_audio", R"({"meetingId":7})", "`meetingId`"},
  };
  for (const Case& c : cases) {
    const core::CommandResult r = call(c.command, Json::parse(c.args));
    ASSERT_FALSE(r.ok) << c.command << c.args;
    const std::string text = r.value.get<std::string>();
    EXPECT_NE(text.find(c.key), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("`") + c.command + "`"), std::string::npos) << text;
  }
  EXPECT_EQ(listing(folder), std::set<std::string>{"old.wav"});
  EXPECT_TRUE(logLines().empty());
}

TEST_F(AudioCacheTest, ClearingAndAgeingTakeLeftBehindJournalsButNeverTheOneBeingWritten) {
  const fs::path journals = *journalFolder(root / "local");
  std::optional<std::string> writing = "300";
  cache = makeCache(folder, {journals, [&] { return writing; }});
  struct Case {
    const char* command;
    const char* args;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {"evict_audio", R"({"maxAgeSecs":3600})", {"200.vjr", "300.vjr", "notes.txt", "400.vjr/", "500.vjr@"}},
      // Keeping no audio drops cached copies of delivered recordings, never an undelivered one.
      {"evict_audio",
       R"({"maxAgeSecs":0})",
       {"100.vjr", "200.vjr", "300.vjr", "notes.txt", "400.vjr/", "500.vjr@"}},
      {"clear_audio", "{}", {"300.vjr", "notes.txt", "400.vjr/", "500.vjr@"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.args);
    fs::remove_all(root / "local");
    fs::remove_all(outside);
    for (const char* name : {"100.vjr", "200.vjr", "300.vjr", "notes.txt", "400.vjr/inner.vjr"})
      writeFile(journals / name, "VJRN");
    writeFile(outside / "500.vjr", "outside");
    fs::create_symlink(outside / "500.vjr", journals / "500.vjr");
    for (const char* name : {"100.vjr", "300.vjr", "notes.txt", "400.vjr"})
      fs::last_write_time(journals / name, now - 365 * 24h);
    fs::last_write_time(journals / "200.vjr", now - 60s);
    fs::last_write_time(outside / "500.vjr", now - 365 * 24h);

    const core::CommandResult r = call(c.command, Json::parse(c.args));
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(listing(journals), c.left);
    EXPECT_EQ(readAll(outside / "500.vjr"), "outside");
  }

  writing.reset();
  ASSERT_TRUE(call("clear_audio").ok);
  EXPECT_EQ(listing(journals), (std::set<std::string>{"notes.txt", "400.vjr/", "500.vjr@"}))
      << "once written to the end it is an ordinary left-behind journal";
}

}  // namespace
}  // namespace vocadra::audio
