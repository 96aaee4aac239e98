#include "desktop/opener_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace vocadra::desktop {
namespace {

namespace fs = std::filesystem;

TEST(MailtoAddresses, KeepRecipientsAndTheUsualFieldsOnly) {
  struct Case {
    const char* url;
    const char* opened;
  };
  for (const Case& c : {
           Case{"mailto:help@example.ru", "mailto:help@example.ru"},
           Case{"mailto:a@example.ru?subject=Hi&body=Text", "mailto:a@example.ru?subject=Hi&body=Text"},
           Case{"mailto:a@example.ru?attach=/home/u/.ssh/id_rsa&subject=Hi",
                "mailto:a@example.ru?subject=Hi"},
           Case{"mailto:a@example.ru?Attachment=x&CC=b@example.ru&BCC=c@example.ru",
                "mailto:a@example.ru?CC=b@example.ru&BCC=c@example.ru"},
           Case{"mailto:a@example.ru?attach=x", "mailto:a@example.ru"},
           Case{"mailto:a@example.ru?&&subject=x&", "mailto:a@example.ru?subject=x"},
       }) {
    EXPECT_EQ(mailtoWithUsualFieldsOnly(c.url), c.opened) << c.url;
  }
}

TEST(RevealedPaths, OnlyInsideTheAppFolderWhateverTheLinksAndDots) {
  testing::TempFolder temp{"vocadra-opener"};
  const fs::path app = temp.path() / "ru.vocadra.app";
  fs::create_directories(app / "audio");
  std::ofstream(app / "audio" / "m1.wav") << "x";
  fs::create_directories(temp.path() / "ru.vocadra.app-other");
  std::ofstream(temp.path() / "secret") << "x";
  fs::create_directory_symlink(temp.path(), app / "escape");

  struct Case {
    fs::path path;
    bool inside;
  };
  for (const Case& c : {
           Case{app, true},
           Case{app / "audio" / "m1.wav", true},
           Case{app / "audio" / "not-yet.wav", true},
           Case{app / "audio" / ".." / ".." / "secret", false},
           Case{app / "escape" / "secret", false},
           Case{temp.path() / "ru.vocadra.app-other", false},
           Case{"/etc/shadow", false},
       }) {
    EXPECT_EQ(liesInside(c.path, app), c.inside) << c.path;
  }
}

}  // namespace
}  // namespace vocadra::desktop
