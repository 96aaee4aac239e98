#include "audio/kept_dictations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "audio/cache.h"
#include "audio/wav.h"
#include "support/recording.h"
#include "support/temp_folder.h"

namespace vocadra::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// `seconds` of 16 kHz mono whose samples differ, so a recording cut, mixed up or re-encoded shows.
Bytes recordingOf(double seconds, int seed = 1) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(i * 37 + seed * 101);
  return std::get<Bytes>(encodeWav(samples, 1, 16000));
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

// Entry names of a folder, links marked "name@".
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out.insert(e.path().filename().string() + (fs::is_symlink(e.symlink_status()) ? "@" : ""));
  return out;
}

// A record as the program writes it.
std::string record(const std::string& id, const std::string& account) {
  return Json{{"id", id},           {"account", account},       {"date", "2026-01-01T00:00:00.000Z"},
              {"durationSec", 1.0}, {"message", "Ошибка сети"}, {"settings", Json::object()}}
      .dump();
}

std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const Json& item : list) out.push_back(item.at("id"));
  return out;
}

class KeptDictationsTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }

  // As a fresh start of the program would find the folder.
  void make(KeptDictationLimits limits = {}) {
    kept = std::make_unique<KeptDictations>(
        log.log(), folder, [this] { return wav; }, limits,
        [this] {
          const auto at = now;
          now += 1s;
          return at;
        });
    cache = std::make_unique<AudioCache>(log.log(), temp / "local" / "ru.vocadra.app" / "audio",
                                         AudioCache::CopyWav{}, AudioCache::Clock{}, AudioCache::Journals{},
                                         kept.get());
    d = std::make_unique<core::Dispatcher>(pool);
    kept->addCommands(*d);
    cache->addCommands(*d);
  }

  core::CommandResult call(std::string_view name, const Json& args = Json::object()) {
    return testing::callAndWait(*d, name, args);
  }
  core::CommandResult keep(const std::string& account, const std::string& message = "Нет сети",
                           const Json& settings = Json{{"language", "ru"}}) {
    return call("kept_dictation_keep", {{"account", account}, {"message", message}, {"settings", settings}});
  }
  std::string keptId(const std::string& account) {
    const core::CommandResult r = keep(account);
    EXPECT_TRUE(r.ok) << r.value;
    return r.ok ? r.value.at("id").get<std::string>() : "";
  }
  Json list(const std::string& account) { return call("kept_dictations_list", {{"account", account}}).value; }
  core::CommandResult remove(const std::string& account, const std::string& id) {
    return call("kept_dictation_delete", {{"account", account}, {"id", id}});
  }

  testing::TempFolder temp{"vocadra-kept"};
  fs::path folder = *keptDictationsFolder(temp / "local");
  fs::path outside = temp / "outside";
  testing::TestLog log{"vocadra-kept-log"};
  std::optional<Bytes> wav = recordingOf(1.5);
  std::chrono::system_clock::time_point now =
      std::chrono::sys_days{std::chrono::year(2026) / 3 / 1} + 9h + 41min + 5s + 123ms;
  core::TaskPool pool;
  std::unique_ptr<KeptDictations> kept;
  std::unique_ptr<AudioCache> cache;
  std::unique_ptr<core::Dispatcher> d;
};

TEST(KeptDictationsFolder, SitsBesideTheAudioCache) {
  EXPECT_EQ(keptDictationsFolder(fs::path("/home/u/.local/share")),
            fs::path("/home/u/.local/share/ru.vocadra.app/kept-dictations"));
  EXPECT_EQ(keptDictationsFolder(std::nullopt), std::nullopt);
}

TEST_F(KeptDictationsTest, KeepListAndDeleteRoundTripAcrossARestart) {
  const Json settings{{"language", "ru"}, {"cleanup", true}, {"profile", {{"id", 7}}}};
  const core::CommandResult kept1 = keep("acc-1", "Сервер недоступен", settings);
  ASSERT_TRUE(kept1.ok) << kept1.value;
  const std::string id = kept1.value.at("id");
  EXPECT_TRUE(
      std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(kept1.value, (Json{{"id", id}, {"date", "2026-03-01T09:41:05.123Z"}, {"durationSec", 1.5}}));
  EXPECT_EQ(listing(folder), (std::set<std::string>{id + ".json", id + ".wav"})) << "no temporary file left";
  EXPECT_EQ(readAll(folder / (id + ".wav")), std::string(wav->begin(), wav->end()));
  EXPECT_EQ(Json::parse(readAll(folder / (id + ".json"))), (Json{{"id", id},
                                                                 {"account", "acc-1"},
                                                                 {"date", "2026-03-01T09:41:05.123Z"},
                                                                 {"durationSec", 1.5},
                                                                 {"message", "Сервер недоступен"},
                                                                 {"settings", settings}}));

  make();  // a restart reads what the last run left
  wav = recordingOf(0.25, 2);
  const std::string later = keptId("acc-1");
  EXPECT_EQ(list("acc-1"), (Json::array({Json{{"id", id},
                                              {"date", "2026-03-01T09:41:05.123Z"},
                                              {"durationSec", 1.5},
                                              {"message", "Сервер недоступен"},
                                              {"settings", settings}},
                                         Json{{"id", later},
                                              {"date", "2026-03-01T09:41:06.123Z"},
                                              {"durationSec", 0.25},
                                              {"message", "Нет сети"},
                                              {"settings", {{"language", "ru"}}}}})))
      << "oldest first, without the account";
  EXPECT_EQ(kept->recording("acc-1", id), recordingOf(1.5)) << "each entry has its own recording";

  const core::CommandResult removed = remove("acc-1", id);
  ASSERT_TRUE(removed.ok) << removed.value;
  EXPECT_EQ(removed.value, nullptr);
  EXPECT_EQ(ids(list("acc-1")), std::vector<std::string>{later});
  EXPECT_EQ(listing(folder), (std::set<std::string>{later + ".json", later + ".wav"}));
  EXPECT_EQ(remove("acc-1", id).value, "not_found") << "gone means gone";
  EXPECT_EQ(
      log.linesStartingWith("[dictation]"),
      (std::vector<std::string>{"[dictation] kept dictation " + id + " (48044 bytes): Сервер недоступен",
                                "[dictation] kept dictation " + later + " (8044 bytes): Нет сети",
                                "[dictation] kept dictation " + id + " deleted"}));
}

TEST_F(KeptDictationsTest, AnAccountSeesReadsAndDeletesOnlyItsOwn) {
  const std::string mine = keptId("acc-1");
  const std::string theirs = keptId("acc-2");
  EXPECT_EQ(ids(list("acc-1")), std::vector<std::string>{mine});
  EXPECT_EQ(ids(list("acc-2")), std::vector<std::string>{theirs});
  EXPECT_EQ(list("acc-3"), Json::array());
  EXPECT_EQ(list(""), Json::array());
  EXPECT_EQ(list("ACC-1"), Json::array()) << "accounts are told apart exactly";

  std::string upper = mine;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, std::string> refused[] = {
      {"acc-2", mine},
      {"acc-1", "00000000-0000-4000-8000-000000000000"},  // well formed, unknown
      {"acc-1", upper},
      {"acc-1", "../kept-dictations/" + mine},
      {"acc-1", mine + ".wav"},
      {"acc-1", mine + "/"},
      {"acc-1", ""},
      {"acc-1", std::string(65, 'a')},
  };
  for (const auto& [account, id] : refused) {
    SCOPED_TRACE(account + " " + id);
    const core::CommandResult r = remove(account, id);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "not_found");
    EXPECT_EQ(kept->recording(account, id), std::nullopt);
  }
  EXPECT_EQ(listing(folder),
            (std::set<std::string>{mine + ".json", mine + ".wav", theirs + ".json", theirs + ".wav"}));
  EXPECT_EQ(kept->recording("acc-1", mine), wav);
  EXPECT_TRUE(isKeptDictationId(std::string(64, 'f')));
}

TEST_F(KeptDictationsTest, KeepingWithoutARecordingOrWithBadArgumentsWritesNothing) {
  for (const std::optional<Bytes>& none : {std::optional<Bytes>(), std::optional<Bytes>(Bytes{})}) {
    wav = none;
    const core::CommandResult r = keep("acc-1");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "no_recording");
  }
  wav = recordingOf(1);
  EXPECT_EQ(keep("").value, "no_account");
  struct Case {
    const char* command;
    const char* args;
    const char* key;
  };
  const Case cases[] = {
      {"kept_dictation_keep", R"({"account":"a","message":"m"})", "`settings`"},
      {"kept_dictation_keep", R"({"account":"a","message":"m","settings":"x"})", "`settings`"},
      {"kept_dictation_keep", R"({"account":"a","message":"m","settings":[]})", "`settings`"},
      {"kept_dictation_keep", R"({"account":7,"message":"m","settings":{}})", "`account`"},
      {"kept_dictation_keep", R"({"account":"a","settings":{}})", "`message`"},
      {"kept_dictations_list", "{}", "`account`"},
      {"kept_dictation_delete", R"({"account":"a"})", "`id`"},
  };
  for (const Case& c : cases) {
    const core::CommandResult r = call(c.command, Json::parse(c.args));
    ASSERT_FALSE(r.ok) << c.command << c.args;
    EXPECT_NE(r.value.get<std::string>().find(c.key), std::string::npos) << r.value;
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(KeptDictationsTest, TheFiftyFirstDropsTheOldestOfAnyAccountWithALogLine) {
  wav = recordingOf(0.01);
  const std::string oldest = keptId("acc-1");
  std::vector<std::string> others;
  for (int i = 0; i < 49; ++i) others.push_back(keptId("acc-2"));
  EXPECT_TRUE(log.linesStartingWith("[dictation] kept dictation " + oldest + " dropped").empty())
      << "fifty fit";
  EXPECT_EQ(ids(list("acc-1")), std::vector<std::string>{oldest});

  others.push_back(keptId("acc-2"));
  EXPECT_EQ(list("acc-1"), Json::array());
  EXPECT_EQ(ids(list("acc-2")), others);
  EXPECT_FALSE(fs::exists(folder / (oldest + ".wav")));
  EXPECT_FALSE(fs::exists(folder / (oldest + ".json")));
  std::vector<std::string> dropped;
  for (const std::string& line : log.linesStartingWith("[dictation]"))
    if (line.find(" dropped: ") != std::string::npos) dropped.push_back(line);
  EXPECT_EQ(dropped,
            std::vector<std::string>{"[dictation] kept dictation " + oldest + " dropped: more than 50 kept"});
}

TEST_F(KeptDictationsTest, TheSizeLimitDropsTheOldestButNeverTheDictationJustKept) {
  wav = recordingOf(0.01);  // 364 bytes
  make({50, 3 * 364});
  const std::string a = keptId("acc-1"), b = keptId("acc-2"), c = keptId("acc-1");
  EXPECT_EQ(ids(list("acc-1")), (std::vector<std::string>{a, c})) << "exactly at the limit is within it";

  const std::string e = keptId("acc-2");
  EXPECT_EQ(ids(list("acc-1")), std::vector<std::string>{c});
  EXPECT_EQ(ids(list("acc-2")), (std::vector<std::string>{b, e}));

  wav = recordingOf(0.1);  // 3244 bytes: alone above the limit
  const std::string big = keptId("acc-1");
  EXPECT_EQ(ids(list("acc-1")), std::vector<std::string>{big});
  EXPECT_EQ(list("acc-2"), Json::array());
  const std::string over = " dropped: more than 1092 bytes kept";
  EXPECT_EQ(log.linesStartingWith("[dictation] kept dictation " + a),
            (std::vector<std::string>{"[dictation] kept dictation " + a + " (364 bytes): Нет сети",
                                      "[dictation] kept dictation " + a + over}));
  for (const std::string& id : {b, c, e})
    EXPECT_EQ(log.linesStartingWith("[dictation] kept dictation " + id).back(),
              "[dictation] kept dictation " + id + over);
}

TEST_F(KeptDictationsTest, TheFolderAndItsFilesAreTheOwnersAlone) {
  const mode_t before = ::umask(0);  // only the program's own choice of permissions shows
  const std::string id = keptId("acc-1");
  ::umask(before);
  const auto mode = [](const fs::path& p) { return fs::symlink_status(p).permissions(); };
  EXPECT_EQ(mode(folder), fs::perms::owner_all);
  EXPECT_EQ(mode(folder / (id + ".wav")), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(folder / (id + ".json")), fs::perms::owner_read | fs::perms::owner_write);

  fs::permissions(folder, fs::perms::all);
  keptId("acc-1");
  EXPECT_EQ(mode(folder), fs::perms::owner_all) << "a folder found open to others is closed again";
}

TEST_F(KeptDictationsTest, LinksAreNeverFollowedReadOrDeleted) {
  const std::string real = keptId("acc-1");
  // A record whose recording is a link to a file outside; a link posing as a record beside a real WAV; a
  // link to a folder under a kept dictation's name.
  const std::string linkedWav = "aaaaaaaa-0000-4000-8000-000000000001";
  const std::string linkedRecord = "aaaaaaaa-0000-4000-8000-000000000002";
  const std::string linkedFolder = "aaaaaaaa-0000-4000-8000-000000000003";
  writeFile(outside / "secret.wav", "outside bytes");
  writeFile(outside / "record.json", record(linkedRecord, "acc-1"));
  writeFile(outside / "dir" / "x.wav", "deep");
  writeFile(folder / (linkedWav + ".json"), record(linkedWav, "acc-1"));
  fs::create_symlink(outside / "secret.wav", folder / (linkedWav + ".wav"));
  fs::create_symlink(outside / "record.json", folder / (linkedRecord + ".json"));
  writeFile(folder / (linkedRecord + ".wav"), "RIFF-in-folder");
  fs::create_directory_symlink(outside / "dir", folder / (linkedFolder + ".wav"));

  EXPECT_EQ(ids(list("acc-1")), std::vector<std::string>{real});
  for (const std::string& id : {linkedWav, linkedRecord, linkedFolder}) {
    EXPECT_EQ(kept->recording("acc-1", id), std::nullopt) << id;
    EXPECT_EQ(remove("acc-1", id).value, "not_found") << id;
  }
  EXPECT_EQ(call("audio_stats").value.at("keptDictations"), 2) << "the real one and the WAV in the folder";

  const core::CommandResult cleared = call("clear_audio");
  ASSERT_TRUE(cleared.ok) << cleared.value;
  EXPECT_EQ(cleared.value, (Json{{"keptDictations", 2}}));
  EXPECT_EQ(listing(folder),
            (std::set<std::string>{linkedWav + ".wav@", linkedRecord + ".json@", linkedFolder + ".wav@"}));
  EXPECT_EQ(readAll(outside / "secret.wav"), "outside bytes");
  EXPECT_EQ(readAll(outside / "record.json"), record(linkedRecord, "acc-1"));
  EXPECT_EQ(readAll(outside / "dir" / "x.wav"), "deep");

  // The folder itself replaced by a link: nothing is read or written through it.
  fs::remove_all(folder);
  fs::create_directory_symlink(outside, folder);
  writeFile(outside / (real + ".json"), record(real, "acc-1"));
  writeFile(outside / (real + ".wav"), "RIFF");
  EXPECT_EQ(list("acc-1"), Json::array());
  const core::CommandResult refused = keep("acc-1");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "cannot create folder " + folder.string());
  EXPECT_EQ(call("clear_audio").value, (Json{{"keptDictations", 0}}));
  EXPECT_EQ(listing(outside),
            (std::set<std::string>{"secret.wav", "record.json", "dir", real + ".json", real + ".wav"}));
}

TEST_F(KeptDictationsTest, UnreadableRecordsAreSkippedWithOneLogLineAndLeftAlone) {
  const std::string big(1 << 20, 'x');
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"not JSON", "{\"id\":"},
      {"empty", ""},
      {"an array", "[]"},
      {"no account", R"({"id":"ID","date":"d","durationSec":1,"message":"m","settings":{}})"},
      {"settings not an object",
       R"({"id":"ID","account":"acc-1","date":"d","durationSec":1,"message":"m","settings":[]})"},
      {"duration as text",
       R"({"id":"ID","account":"acc-1","date":"d","durationSec":"1","message":"m","settings":{}})"},
      {"another id", record("bbbbbbbb-0000-4000-8000-000000000000", "acc-1")},
      {"larger than any record", R"({"id":"ID","account":"acc-1","date":"d","durationSec":1,"message":")" +
                                     big + R"(","settings":{}})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "cccccccc-0000-4000-8000-00000000000" + std::to_string(n++);
    std::string text = c.text;
    if (const auto at = text.find("\"ID\""); at != std::string::npos) text.replace(at, 4, "\"" + id + "\"");
    writeFile(folder / (id + ".json"), text);
    writeFile(folder / (id + ".wav"), "RIFF");
    EXPECT_EQ(list("acc-1"), Json::array());
    EXPECT_EQ(list("acc-1"), Json::array());
    EXPECT_EQ(remove("acc-1", id).value, "not_found");
    EXPECT_EQ(
        log.linesStartingWith("[dictation] kept dictation " + id),
        std::vector<std::string>{"[dictation] kept dictation " + id + " skipped: its record cannot be read"});
    EXPECT_EQ(readAll(folder / (id + ".json")), text);
    EXPECT_EQ(readAll(folder / (id + ".wav")), "RIFF");
  }

  // A record without its recording is skipped and left alone too; a recording without a record is what an
  // interrupted keep leaves, and goes at the next keep.
  const std::string noWav = "dddddddd-0000-4000-8000-000000000001";
  const std::string noRecord = "dddddddd-0000-4000-8000-000000000002";
  writeFile(folder / (noWav + ".json"), record(noWav, "acc-1"));
  writeFile(folder / (noRecord + ".wav"), "RIFF");
  EXPECT_EQ(list("acc-1"), Json::array());
  EXPECT_EQ(
      log.linesStartingWith("[dictation] kept dictation " + noWav),
      std::vector<std::string>{"[dictation] kept dictation " + noWav + " skipped: its recording is missing"});
  const std::string fresh = keptId("acc-1");
  EXPECT_EQ(ids(list("acc-1")), std::vector<std::string>{fresh});
  EXPECT_FALSE(fs::exists(folder / (noRecord + ".wav")));
  EXPECT_TRUE(fs::exists(folder / (noWav + ".json")));
  EXPECT_EQ(log.linesStartingWith("[dictation] kept dictation " + noRecord),
            std::vector<std::string>{"[dictation] kept dictation " + noRecord +
                                     " dropped: its record was never written"});
  for (int i = 0; i < n; ++i)
    EXPECT_TRUE(fs::exists(folder / ("cccccccc-0000-4000-8000-00000000000" + std::to_string(i) + ".json")));
}

TEST_F(KeptDictationsTest, ClearingAllAudioTakesEveryAccountsKeptDictationsAndCountsThem) {
  EXPECT_EQ(call("clear_audio").value, (Json{{"keptDictations", 0}})) << "with no folder yet";
  keptId("acc-1");
  keptId("acc-1");
  keptId("acc-2");
  writeFile(folder / ".save-0123456789abcdef.tmp", "half a WAV");  // an atomic write cut short
  writeFile(folder / "notes.txt", "not ours");
  const Json stats = call("audio_stats").value;
  EXPECT_EQ(stats.at("keptDictations"), 3);
  EXPECT_EQ(stats.at("keptDictationBytes"), 3 * wav->size());
  EXPECT_EQ(stats.at("count"), 0) << "the meeting cache is counted apart";

  const core::CommandResult cleared = call("clear_audio");
  ASSERT_TRUE(cleared.ok) << cleared.value;
  EXPECT_EQ(cleared.value, (Json{{"keptDictations", 3}}));
  EXPECT_EQ(list("acc-1"), Json::array());
  EXPECT_EQ(list("acc-2"), Json::array());
  EXPECT_EQ(listing(folder), std::set<std::string>{"notes.txt"});
  EXPECT_EQ(log.linesStartingWith("[dictation] 3"),
            std::vector<std::string>{"[dictation] 3 kept dictation(s) cleared"});
  EXPECT_EQ(call("clear_audio").value, (Json{{"keptDictations", 0}}));
  const Json after = call("audio_stats").value;
  EXPECT_EQ(after.at("keptDictations"), 0);
  EXPECT_EQ(after.at("keptDictationBytes"), 0);
}

}  // namespace
}  // namespace vocadra::audio
