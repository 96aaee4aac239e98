#include "update/updater.h"

#include "net/http_client.h"
#include "service_fixture.h"
#include "support/minisign_tool.h"
#include "support/recording.h"

namespace vocadra::servicetest {
namespace {

// The app's own updater against the service's feed: the manifest, then an artifact of many download
// pieces, verified with the release key and handed to the installer byte for byte.
TEST(ServiceUpdater, TheAppsUpdaterDownloadsAndVerifiesAStreamedArtifact) {
  testing::TempFolder keys("vocadra-service-updater");
  const testing::MinisignKeyPair release(keys / "release");
  const fs::path feed = keys / "feed";
  fs::create_directories(feed / "linux");
  std::string artifact(24 * 1024 * 1024 + 123, '\0');
  std::uint32_t x = 7;
  for (char& c : artifact) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  testing::writeWholeFile(feed / "linux" / "vocadra-1.2.0", artifact);
  testing::writeWholeFile(feed / "linux" / "vocadra-1.2.0.minisig",
                          release.sign(artifact, false, "vocadra version:1.2.0"));
  testing::writeWholeFile(feed / "linux" / "manifest.json",
                          R"({"version": "1.2.0", "notes": "Faster", "pub_date": "2026-12-01T10:00:00Z",
                              "file": "vocadra-1.2.0"})");
  Service s({"--updates", feed.string()});

  testing::RecordingSink events;
  testing::TestLog log("vocadra-service-updater-log");
  std::string installed;
  update::Updater updater(events, log.log(), "1.1.0", s.base() + "/v1/updates/linux/latest",
                          release.publicKeyBase64(), net::makeCurlHttpClient,
                          [&installed](std::string_view bytes) {
                            installed = bytes;
                            return std::optional<std::string>();
                          },
                          {s.base()});
  const core::CommandResult checked = updater.check();
  ASSERT_TRUE(checked.ok) << checked.value;
  EXPECT_EQ(checked.value["version"], "1.2.0");
  const core::CommandResult downloaded = updater.download();
  ASSERT_TRUE(downloaded.ok) << downloaded.value;
  ASSERT_TRUE(updater.install().ok);
  EXPECT_EQ(installed.size(), artifact.size());
  EXPECT_TRUE(installed == artifact);
}

}  // namespace
}  // namespace vocadra::servicetest
