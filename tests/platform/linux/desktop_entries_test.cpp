// The URL-scheme and autostart entries on a throw-away home folder, read back by the desktop's own tools
// (xdg-mime) where the desktop has them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/autostart.h"
#include "platform/url_scheme.h"
#include "support/temp_folder.h"

namespace vocadra::platform {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = {get("HOME"), get("XDG_DATA_HOME"), get("XDG_CONFIG_HOME"), get("XDG_DATA_DIRS")};
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // The system's folders are the test's own, so an installed copy of the program changes nothing here.
    ::setenv("XDG_DATA_DIRS", ((home / "nowhere").string() + ":" + (home / "system").string()).c_str(), 1);
  }
  void TearDown() override {
    restore("HOME", saved[0]);
    restore("XDG_DATA_HOME", saved[1]);
    restore("XDG_CONFIG_HOME", saved[2]);
    restore("XDG_DATA_DIRS", saved[3]);
  }
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  testing::TempFolder temp{"vocadra-entries"};
  const fs::path& home = temp.path();
  std::vector<std::optional<std::string>> saved;
};

TEST_F(DesktopEntries, SchemeRegistrationWritesTheEntryAndTheDefaultKeepingOtherAssociations) {
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/vocadra=old.desktop\ntext/html=browser.desktop\n";

  const fs::path exe = "/opt/Vocadra Apps/bin/vocadra";
  ASSERT_EQ(registerUrlSchemes({"vocadra"}, "ru.vocadra.app", "Vocadra", exe), std::nullopt);

  const std::string entry = readFile(home / "data" / "applications" / "ru.vocadra.app.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/Vocadra Apps/bin/vocadra\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/vocadra;\n"), std::string::npos) << entry;

  const std::string list = readFile(home / "config" / "mimeapps.list");
  EXPECT_EQ(list,
            "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
            "x-scheme-handler/vocadra=ru.vocadra.app.desktop\ntext/html=browser.desktop\n");

  // Registering again at the next start changes nothing.
  ASSERT_EQ(registerUrlSchemes({"vocadra"}, "ru.vocadra.app", "Vocadra", exe), std::nullopt);
  EXPECT_EQ(readFile(home / "config" / "mimeapps.list"), list);

  if (std::system("command -v xdg-mime >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdg-mime is not installed";
  EXPECT_EQ(run("xdg-mime query default x-scheme-handler/vocadra"), "ru.vocadra.app.desktop\n");
}

TEST_F(DesktopEntries, SchemeRegistrationStartsAMimeappsListWhenThereIsNone) {
  ASSERT_EQ(registerUrlSchemes({"vocadra"}, "ru.vocadra.app", "Vocadra", "/usr/bin/vocadra"), std::nullopt);
  EXPECT_EQ(readFile(home / "config" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/vocadra=ru.vocadra.app.desktop\n");
}

// An installed package's menu entry declares the scheme for the program it starts; a user entry of the same
// name would hide that entry from the menu, so only the default is written then.
TEST_F(DesktopEntries, APackagesMenuEntryForThisProgramTakesTheSchemeInsteadOfAUserEntry) {
  const fs::path exe = home / "usr/bin/vocadra";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "#!/bin/sh\n";
  fs::create_symlink(exe, home / "vocadra-link");
  const fs::path userEntry = home / "data" / "applications" / "ru.vocadra.app.desktop";
  const fs::path systemEntry = home / "system" / "applications" / "ru.vocadra.app.desktop";
  fs::create_directories(systemEntry.parent_path());
  struct Case {
    const char* what;
    std::string exec;
    fs::path running;
    bool userEntryWritten;
  };
  const Case cases[] = {
      {"the package's program", exe.string() + " %u", exe, false},
      {"the same program through a link", (home / "vocadra-link").string() + " %u", exe, false},
      {"another copy of the program", "/usr/bin/vocadra %u", exe, true},
  };
  for (const Case& c : cases) {
    std::ofstream(systemEntry) << "[Desktop Entry]\nType=Application\nName=Vocadra\nExec=" << c.exec
                               << "\nMimeType=x-scheme-handler/vocadra;\n";
    fs::create_directories(userEntry.parent_path());
    std::ofstream(userEntry) << "[Desktop Entry]\nNoDisplay=true\nExec=/old/place/vocadra %u\n";
    ASSERT_EQ(registerUrlSchemes({"vocadra"}, "ru.vocadra.app", "Vocadra", c.running), std::nullopt)
        << c.what;
    if (c.userEntryWritten)
      EXPECT_NE(readFile(userEntry).find("Exec=" + c.running.string() + " %u\n"), std::string::npos)
          << c.what;
    else
      EXPECT_FALSE(fs::exists(userEntry)) << c.what << ": the old user entry is gone";
    EXPECT_EQ(readFile(home / "config" / "mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/vocadra=ru.vocadra.app.desktop\n")
        << c.what;
  }
}

TEST_F(DesktopEntries, ExecLinesQuotePathsWithSpecialCharacters) {
  ASSERT_EQ(registerUrlSchemes({"vocadra"}, "ru.vocadra.app", "Vocadra", R"(/tmp/a"b$c`d\e%f/vocadra)"),
            std::nullopt);
  const std::string entry = readFile(home / "data" / "applications" / "ru.vocadra.app.desktop");
  EXPECT_NE(entry.find(R"(Exec="/tmp/a\\"b\\$c\\`d\\\\e%%f/vocadra" %u)"), std::string::npos) << entry;
  EXPECT_TRUE(registerUrlSchemes({"vocadra"}, "ru.vocadra.app", "Vocadra", "/tmp/new\nline").has_value());
}

TEST_F(DesktopEntries, SchemeRegistrationReportsAnUnwritableFolder) {
  fs::create_directories(home / "data");
  std::ofstream(home / "data" / "applications") << "a file where the folder should be";
  const auto error = registerUrlSchemes({"vocadra"}, "ru.vocadra.app", "Vocadra", "/usr/bin/vocadra");
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(fs::exists(home / "config" / "mimeapps.list")) << "the first failure ends the registration";
}

TEST_F(DesktopEntries, AutostartEntryIsWrittenReadAndRemoved) {
  const Autostart autostart("ru.vocadra.app", "Vocadra", "/opt/vocadra/vocadra");
  const fs::path entry = home / "config" / "autostart" / "ru.vocadra.app.desktop";
  EXPECT_EQ(std::get<bool>(autostart.isEnabled()), false);
  ASSERT_EQ(autostart.enable(), std::nullopt);
  EXPECT_EQ(std::get<bool>(autostart.isEnabled()), true);
  const std::string text = readFile(entry);
  EXPECT_NE(text.find("Exec=/opt/vocadra/vocadra\n"), std::string::npos) << "no extra arguments: " << text;

  // A desktop's settings switch it off by hiding the entry.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(std::get<bool>(autostart.isEnabled()), false);
  ASSERT_EQ(autostart.enable(), std::nullopt);
  EXPECT_EQ(std::get<bool>(autostart.isEnabled()), true);

  ASSERT_EQ(autostart.disable(), std::nullopt);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart.disable(), std::nullopt) << "disabling twice is not an error";
}

}  // namespace
}  // namespace vocadra::platform
