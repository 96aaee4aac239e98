#include "desktop/store_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/minisign_tool.h"
#include "support/recording.h"
#include "support/temp_folder.h"

namespace vocadra::desktop {
namespace {

namespace fs = std::filesystem;
using testing::readWholeFile;
using testing::TestLog;
using testing::writeWholeFile;

class StoreFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = root / "ru.vocadra.app";
    store = open();
  }

  struct Opened {
    std::unique_ptr<StoreFiles> files;
    std::unique_ptr<core::Dispatcher> dispatcher;
  };
  Opened open() {
    Opened o{std::make_unique<StoreFiles>(log.log(), folder), std::make_unique<core::Dispatcher>(pool)};
    o.files->addCommands(*o.dispatcher);
    return o;
  }

  static core::CommandResult call(const Opened& o, std::string_view command, Json args) {
    return testing::callAndWait(*o.dispatcher, command, args);
  }
  core::CommandResult call(std::string_view command, Json args) {
    return call(store, command, std::move(args));
  }
  // The result of a call that must succeed.
  Json ok(std::string_view command, Json args) {
    const core::CommandResult r = call(command, std::move(args));
    EXPECT_TRUE(r.ok) << command << ": " << r.value;
    return r.value;
  }

  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    if (fs::exists(folder))
      for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempFolder temp{"vocadra-store"};
  const fs::path& root = temp.path();
  fs::path folder;
  TestLog log{"vocadra-store"};
  core::TaskPool pool;
  Opened store;
};

const Json kFile{{"path", "meetings-content.json"}};

Json with(Json args, const Json& more) {
  args.update(more);
  return args;
}

TEST_F(StoreFilesTest, SavedEntriesComeBackInOrderThroughANewStoreOnTheSameFolder) {
  const Json detail{{"title", "Созвон"}, {"parts", {1, 2.5, nullptr}}};
  // Keys that would sort differently, so the order kept is the order of insertion.
  const std::pair<const char*, Json> writes[] = {
      {"zeta", detail},     {"alpha", "text"},       {"m-1", 42}, {"Ключ", -7.25}, {"b", true},
      {"nothing", nullptr}, {"empty", Json::array()}};
  for (const auto& [key, value] : writes)
    ok("shell:store.set", with(kFile, {{"key", key}, {"value", value}}));
  ok("shell:store.set", with(kFile, {{"key", "zeta"}, {"value", "replaced"}}));  // keeps its place
  EXPECT_EQ(ok("shell:store.delete", with(kFile, {{"key", "b"}})), true);
  EXPECT_EQ(ok("shell:store.delete", with(kFile, {{"key", "b"}})), false);
  ok("shell:store.save", kFile);

  const Opened again = open();
  const core::CommandResult entries = call(again, "shell:store.entries", kFile);
  ASSERT_TRUE(entries.ok) << entries.value;
  EXPECT_EQ(entries.value, Json::parse(R"([["zeta","replaced"],["alpha","text"],["m-1",42],["Ключ",-7.25],
                                           ["nothing",null],["empty",[]]])"));
  EXPECT_EQ(call(again, "shell:store.keys", kFile).value,
            Json::parse(R"(["zeta","alpha","m-1","Ключ","nothing","empty"])"));
  EXPECT_EQ(call(again, "shell:store.values", kFile).value,
            Json::parse(R"(["replaced","text",42,-7.25,null,[]])"));
  EXPECT_EQ(call(again, "shell:store.length", kFile).value, 6);
  EXPECT_EQ(call(again, "shell:store.get", with(kFile, {{"key", "nothing"}})).value,
            (Json{{"exists", true}, {"value", nullptr}}))
      << "a stored null is there";
  EXPECT_EQ(call(again, "shell:store.get", with(kFile, {{"key", "b"}})).value,
            (Json{{"exists", false}, {"value", nullptr}}));
  EXPECT_EQ(Json::parse(readWholeFile(folder / "meetings-content.json")).at("Ключ"), -7.25);
}

TEST_F(StoreFilesTest, ChangesReachTheDiskOnlyOnSaveAndReloadDropsThem) {
  ok("shell:store.set", with(kFile, {{"key", "a"}, {"value", 1}}));
  EXPECT_FALSE(fs::exists(folder / "meetings-content.json")) << "not saved yet";
  ok("shell:store.save", kFile);
  ok("shell:store.set", with(kFile, {{"key", "b"}, {"value", 2}}));
  ok("shell:store.delete", with(kFile, {{"key", "a"}}));
  EXPECT_EQ(Json::parse(readWholeFile(folder / "meetings-content.json")), (Json{{"a", 1}}));

  ok("shell:store.reload", kFile);
  EXPECT_EQ(ok("shell:store.entries", kFile), Json::parse(R"([["a",1]])"));

  for (const char* command : {"shell:store.clear", "shell:store.reset"}) {
    ok("shell:store.set", with(kFile, {{"key", "c"}, {"value", 3}}));
    ok(command, kFile);
    EXPECT_EQ(ok("shell:store.length", kFile), 0) << command;
    ok("shell:store.reload", kFile);
    EXPECT_EQ(ok("shell:store.keys", kFile), Json::parse(R"(["a"])")) << command << " alone is not saved";
  }
}

TEST_F(StoreFilesTest, FilesAreKeptApartAndAMissingOneIsEmpty) {
  const Json other{{"path", "reminders.json"}};
  ok("shell:store.load", kFile);
  ok("shell:store.set", with(kFile, {{"key", "k"}, {"value", "meetings"}}));
  ok("shell:store.set", with(other, {{"key", "k"}, {"value", "reminders"}}));
  ok("shell:store.save", other);
  EXPECT_EQ(ok("shell:store.get", with(kFile, {{"key", "k"}})).at("value"), "meetings");
  EXPECT_EQ(ok("shell:store.get", with(other, {{"key", "k"}})).at("value"), "reminders");
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"reminders.json"});
  EXPECT_EQ(ok("shell:store.length", {{"path", "never-written.json"}}), 0);
  EXPECT_TRUE(log.linesStartingWith("[store]").empty()) << "a missing file is not worth a log line";
}

TEST_F(StoreFilesTest, ACorruptFileLoadsEmptyWithOneLogLineAndStaysUntilTheNextSave) {
  const char* contents[] = {"{\"a\": 1,", "[1, 2]", "\"text\"", "", "\xff\xfe{}"};
  for (const char* content : contents) {
    const Opened fresh = open();
    fs::create_directories(folder);
    writeWholeFile(folder / "reminders.json", content);
    const Json file{{"path", "reminders.json"}};
    const std::size_t linesBefore = log.linesStartingWith("[store] reminders.json").size();

    EXPECT_EQ(call(fresh, "shell:store.length", file).value, 0) << content;
    ASSERT_TRUE(call(fresh, "shell:store.set", with(file, {{"key", "x"}, {"value", 1}})).ok);
    EXPECT_EQ(call(fresh, "shell:store.get", with(file, {{"key", "x"}})).value.at("value"), 1);
    EXPECT_EQ(log.linesStartingWith("[store] reminders.json").size(), linesBefore + 1) << content;
    EXPECT_EQ(readWholeFile(folder / "reminders.json"), content) << "kept as it was until a save";

    ASSERT_TRUE(call(fresh, "shell:store.save", file).ok);
    EXPECT_EQ(Json::parse(readWholeFile(folder / "reminders.json")), (Json{{"x", 1}}));
  }
}

TEST_F(StoreFilesTest, AnUnreadableFileIsKeptAsideBeforeASaveReplacesItAndOnlyTheNewestCopiesStay) {
  const auto asides = [&] {
    std::vector<std::string> contents;  // oldest first
    for (const std::string& name : folderEntries())
      if (name.starts_with("meetings-content.json.corrupt-"))
        contents.push_back(readWholeFile(folder / name));
    return contents;
  };
  fs::create_directories(folder);
  // A readable file is replaced without a copy.
  writeWholeFile(folder / "meetings-content.json", "{\"m-0\": \"fine\"}");
  ok("shell:store.set", with(kFile, {{"key", "n"}, {"value", 0}}));
  ok("shell:store.save", kFile);
  EXPECT_TRUE(asides().empty());

  // Records with one byte that is not UTF-8: the whole file reads as empty.
  std::vector<std::string> corrupt;
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    corrupt.push_back("{\"m-" + std::to_string(i) + "\": {\"title\": \"Созвон \xff\"}}");
    writeWholeFile(folder / "meetings-content.json", corrupt.back());
    const Opened fresh = open();
    EXPECT_EQ(call(fresh, "shell:store.length", kFile).value, 0);
    ASSERT_TRUE(call(fresh, "shell:store.set", with(kFile, {{"key", "n"}, {"value", i}})).ok);
    ASSERT_TRUE(call(fresh, "shell:store.save", kFile).ok);
    EXPECT_EQ(Json::parse(readWholeFile(folder / "meetings-content.json")), (Json{{"n", i}}));
    const std::size_t kept = std::min<std::size_t>(i, kKeptUnreadableCopies);
    EXPECT_EQ(asides(),
              std::vector<std::string>(corrupt.end() - static_cast<std::ptrdiff_t>(kept), corrupt.end()))
        << "the newest unreadable files, byte for byte";
    // A second save of the same store makes no further copy: the file on disk is its own by now.
    ASSERT_TRUE(call(fresh, "shell:store.save", kFile).ok);
    EXPECT_EQ(asides().size(), kept);
  }
  const auto lines = log.linesStartingWith("[store] meetings-content.json could not be read; it is kept as ");
  EXPECT_EQ(lines.size(), 5u);
  for (const std::string& name : folderEntries())
    if (name.starts_with("meetings-content.json.corrupt-"))
      EXPECT_EQ(fs::status(folder / name).permissions() & (fs::perms::group_all | fs::perms::others_all),
                fs::perms::none)
          << name << " holds the same private records";
}

TEST_F(StoreFilesTest, AnUnreadableFileKeptAsideIsNamedForTheUtcMomentItWasKept) {
  using namespace std::chrono;
  fs::create_directories(folder);
  writeWholeFile(folder / "meetings-content.json", "{\"m-1\": \"\xff\"}");
  const Opened fresh = open();
  ASSERT_TRUE(call(fresh, "shell:store.set", with(kFile, {{"key", "n"}, {"value", 1}})).ok);
  const auto before = floor<milliseconds>(system_clock::now());
  ASSERT_TRUE(call(fresh, "shell:store.save", kFile).ok);
  const auto after = system_clock::now();

  const std::string prefix = "meetings-content.json.corrupt-";
  std::vector<std::string> stamps;
  for (const std::string& name : folderEntries())
    if (name.starts_with(prefix)) stamps.push_back(name.substr(prefix.size()));
  ASSERT_EQ(stamps.size(), 1u);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, end = 0;
  ASSERT_EQ(std::sscanf(stamps[0].c_str(), "%4d%2d%2d-%2d%2d%2d-%3d%n", &y, &mo, &d, &h, &mi, &s, &ms, &end),
            7)
      << stamps[0];
  EXPECT_EQ(static_cast<std::size_t>(end), stamps[0].size()) << stamps[0];
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  ASSERT_TRUE(date.ok()) << stamps[0];
  const auto at = sys_days{date} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
  EXPECT_GE(at, before) << stamps[0];
  EXPECT_LE(at, after) << stamps[0];
}

TEST_F(StoreFilesTest, OnlyPlainNamesInsideTheFolderAreAccepted) {
  const std::string longest(100, 'a');
  for (const std::string& name :
       {std::string("meetings-content.json"), std::string("A_b.c-d"), std::string("x"), longest}) {
    const core::CommandResult r = call("shell:store.set", {{"path", name}, {"key", "k"}, {"value", 1}});
    EXPECT_TRUE(r.ok) << name << ": " << r.value;
    EXPECT_TRUE(call("shell:store.save", {{"path", name}}).ok) << name;
  }

  fs::create_directories(root / "outside");
  const std::string invalid[] = {"",
                                 ".",
                                 "..",
                                 ".hidden",
                                 "../outside/x.json",
                                 "a/b",
                                 "/etc/passwd",
                                 "a\\b",
                                 "x y",
                                 "ключ.json",
                                 std::string(101, 'a'),
                                 std::string("a\0b", 3),
                                 "..\\x",
                                 "x.json\n"};
  for (const std::string& name : invalid) {
    for (const char* command :
         {"shell:store.load", "shell:store.get", "shell:store.set", "shell:store.save"}) {
      const core::CommandResult r = call(command, {{"path", name}, {"key", "k"}, {"value", 1}});
      ASSERT_FALSE(r.ok) << command << " " << name;
      EXPECT_EQ(r.value, "store: invalid file name: " + name) << command;
    }
  }
  EXPECT_TRUE(fs::is_empty(root / "outside"));
  EXPECT_EQ(folderEntries().size(), 4u) << "only the four valid files";
}

TEST_F(StoreFilesTest, SavesCreateTheFolderAndLeaveNoTemporaryFiles) {
  ASSERT_FALSE(fs::exists(folder));
  for (int i = 0; i < 5; ++i) {
    ok("shell:store.set", with(kFile, {{"key", "n"}, {"value", i}}));
    ok("shell:store.save", kFile);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"meetings-content.json"}) << "save " << i;
  }
  EXPECT_EQ(Json::parse(readWholeFile(folder / "meetings-content.json")), (Json{{"n", 4}}));
}

TEST_F(StoreFilesTest, ASaveThatCannotWriteSaysWhyAndKeepsTheChanges) {
  fs::create_directories(root);
  writeWholeFile(folder, "a file where the folder should be");
  ok("shell:store.set", with(kFile, {{"key", "k"}, {"value", 1}}));
  const core::CommandResult saved = call("shell:store.save", kFile);
  ASSERT_FALSE(saved.ok);
  EXPECT_TRUE(saved.value.get<std::string>().starts_with("store: could not save meetings-content.json: "))
      << saved.value;
  EXPECT_EQ(log.linesStartingWith("[store] could not save meetings-content.json").size(), 1u);
  EXPECT_EQ(ok("shell:store.get", with(kFile, {{"key", "k"}})).at("value"), 1);
}

TEST_F(StoreFilesTest, MissingArgumentsAreRejectedBeforeAnythingChanges) {
  EXPECT_FALSE(call("shell:store.set", with(kFile, {{"key", "k"}})).ok) << "no value";
  EXPECT_FALSE(call("shell:store.get", kFile).ok) << "no key";
  EXPECT_FALSE(call("shell:store.keys", Json::object()).ok) << "no path";
  EXPECT_EQ(ok("shell:store.length", kFile), 0);
}

}  // namespace
}  // namespace vocadra::desktop
