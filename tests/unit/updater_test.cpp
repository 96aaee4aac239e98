#include "update/updater.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "support/http_server.h"
#include "support/minisign_tool.h"
#include "support/recording.h"
#include "support/temp_folder.h"

namespace vocadra::update {
namespace {

using testing::MinisignKeyPair;
using testing::RecordingSink;
using testing::Reply;
using testing::TestHttpServer;
using testing::TestLog;

// A one-answer server that sends no Content-Length and ends the body by closing, as a server streaming
// something of unknown size does. TestHttpServer always announces the length.
class UnannouncedLengthServer {
 public:
  explicit UnannouncedLengthServer(std::string body) : body_(std::move(body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serveOne(); });
  }
  ~UnannouncedLengthServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/artifact"; }

 private:
  void serveOne() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + body_;
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string artifactBytes() {
  std::string bytes =
      "\x7f"
      "ELF\r\n";
  for (int i = 0; i < 30000; ++i) bytes.push_back(static_cast<char>(i * 31 + 7));
  return bytes;
}

// How releases are signed: the trusted comment names the version.
const std::string kSignedFor120 = "vocadra version:1.2.0";

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder("vocadra-updater-keys");
    ours_ = std::make_unique<MinisignKeyPair>(*folder_ / "ours");
    theirs_ = std::make_unique<MinisignKeyPair>(*folder_ / "theirs");
    goodSignature_ = ours_->sign(artifactBytes(), false, kSignedFor120);
  }
  static void TearDownTestSuite() {
    ours_.reset();
    theirs_.reset();
    delete folder_;
  }

  void SetUp() override {
    server.setHandler([this](const testing::ReceivedRequest& r) {
      std::lock_guard lock(mutex);
      if (r.target == "/v1/updates/windows/latest") return manifestReply;
      if (r.target == "/artifact") return artifactReply;
      return Reply::of(404);
    });
    manifestReply = manifest(Json::object());
    artifactReply.body = artifactBytes();
    artifactReply.contentType = "application/octet-stream";
    artifactReply.cuts = {1000, 9000, 20000};
    makeUpdater(ours_->publicKeyBase64());
  }

  void makeUpdater(const std::string& key, const std::string& otherOrigin = "", bool packageManaged = false) {
    dispatcher = std::make_unique<core::Dispatcher>(pool);
    updater = std::make_unique<Updater>(
        sink, log.log(), "1.1.1", server.base() + "/v1/updates/windows/latest", key, net::makeCurlHttpClient,
        [this](std::string_view bytes) {
          std::lock_guard lock(mutex);
          installed.emplace_back(bytes);
          return installError;
        },
        std::vector<std::string>{server.base(), otherOrigin}, packageManaged);
    updater->addCommands(*dispatcher);
  }

  // A 200 manifest offering 1.2.0, with `changes` merged over the defaults (null removes a member).
  Reply manifest(const Json& changes) {
    Json body{{"version", "1.2.0"},
              {"notes", "Faster start"},
              {"pub_date", "2024-05-01T12:00:00Z"},
              {"url", server.base() + "/artifact"},
              {"signature", testing::base64(goodSignature_)}};
    body.merge_patch(changes);
    Reply r = Reply::of(200, body.dump());
    r.contentType = "application/json";
    return r;
  }
  void offer(const Json& changes) {
    std::lock_guard lock(mutex);
    manifestReply = manifest(changes);
  }

  core::CommandResult call(std::string_view name) {
    return testing::callAndWait(*dispatcher, name, Json::object());
  }
  std::vector<std::string> installs() {
    std::lock_guard lock(mutex);
    return installed;
  }
  std::vector<Json> progress() {
    std::vector<Json> out;
    for (const auto& [name, payload] : sink.events())
      if (name == "updater:progress") out.push_back(payload);
    return out;
  }

  static inline testing::TempFolder* folder_ = nullptr;
  static inline std::unique_ptr<MinisignKeyPair> ours_;
  static inline std::unique_ptr<MinisignKeyPair> theirs_;
  static inline std::string goodSignature_;

  TestHttpServer server;
  std::mutex mutex;
  Reply manifestReply;
  Reply artifactReply;
  std::vector<std::string> installed;
  std::optional<std::string> installError;
  RecordingSink sink;
  TestLog log{"vocadra-updater"};
  core::TaskPool pool;
  std::unique_ptr<core::Dispatcher> dispatcher;
  std::unique_ptr<Updater> updater;
};

TEST_F(UpdaterTest, CheckOffersANewerVersionWithItsDetails) {
  const core::CommandResult result = call("shell:updater.check");
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value, (Json{{"version", "1.2.0"},
                                {"currentVersion", "1.1.1"},
                                {"notes", "Faster start"},
                                {"pubDate", "2024-05-01T12:00:00Z"},
                                {"url", server.base() + "/artifact"}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(log.linesStartingWith("[updater] check: update 1.2.0 available").size(), 1u);
}

TEST_F(UpdaterTest, CheckFindsNothingOn204OrWhenTheOfferIsNotNewer) {
  struct Case {
    const char* what;
    Reply reply;
  };
  const Case cases[] = {
      {"204", Reply::of(204)},
      {"same version", manifest(Json{{"version", "1.1.1"}})},
      {"older", manifest(Json{{"version", "1.1.0"}})},
      {"pre-release of the running version", manifest(Json{{"version", "v1.1.1-rc.2"}})},
      {"same version with build metadata", manifest(Json{{"version", "1.1.1+7"}})},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mutex);
      manifestReply = c.reply;
    }
    const core::CommandResult result = call("shell:updater.check");
    ASSERT_TRUE(result.ok) << c.what << ": " << result.value;
    EXPECT_EQ(result.value, nullptr) << c.what;
    const core::CommandResult download = call("shell:updater.download");
    EXPECT_FALSE(download.ok) << c.what;
    EXPECT_NE(download.value.get<std::string>().find("check first"), std::string::npos) << download.value;
  }
}

TEST_F(UpdaterTest, AWithdrawnOfferDropsTheStagedDownload) {
  ASSERT_TRUE(call("shell:updater.check").ok);
  ASSERT_TRUE(call("shell:updater.download").ok);
  offer(Json{{"version", "1.0.0"}});
  ASSERT_EQ(call("shell:updater.check").value, nullptr);
  const core::CommandResult install = call("shell:updater.install");
  EXPECT_FALSE(install.ok) << "an update withdrawn by the server is not installed from memory";
  EXPECT_TRUE(installs().empty());
}

TEST_F(UpdaterTest, BrokenManifestsAndStatusesAreClearErrors) {
  struct Case {
    const char* what;
    Reply reply;
    std::string error;  // expected in the text
  };
  Reply notJson = Reply::of(200, "<html>");
  const Case cases[] = {
      {"not JSON", notJson, "invalid update manifest: not JSON"},
      {"not an object", Reply::of(200, "[1,2]"), "not a JSON object"},
      {"no version", manifest(Json{{"version", nullptr}}), "`version` missing"},
      {"version not a version", manifest(Json{{"version", "latest"}}), "invalid version \"latest\""},
      {"no url", manifest(Json{{"url", nullptr}}), "`url` missing"},
      {"url of another scheme", manifest(Json{{"url", "file:///etc/passwd"}}),
       "`url` is not an http(s) address"},
      {"no signature", manifest(Json{{"signature", nullptr}}), "`signature` missing"},
      {"signature not Base64", manifest(Json{{"signature", "***"}}), "`signature` is not Base64"},
      {"pub_date not a date", manifest(Json{{"pub_date", "yesterday"}}), "`pub_date` is not an RFC 3339"},
      {"notes not text", manifest(Json{{"notes", 5}}), "`notes` is not text"},
      {"server error", Reply::of(500, "{}"), "answered HTTP 500"},
      {"not found", Reply::of(404), "answered HTTP 404"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mutex);
      manifestReply = c.reply;
    }
    const core::CommandResult result = call("shell:updater.check");
    ASSERT_FALSE(result.ok) << c.what;
    const std::string text = result.value.get<std::string>();
    EXPECT_TRUE(text.starts_with("updater: ")) << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << c.what << ": " << text;
  }
}

TEST_F(UpdaterTest, DownloadReportsProgressInOrderAndTheVerifiedBytesAreInstalled) {
  ASSERT_TRUE(call("shell:updater.check").ok);
  const core::CommandResult downloaded = call("shell:updater.download");
  ASSERT_TRUE(downloaded.ok) << downloaded.value;
  EXPECT_EQ(downloaded.value, nullptr);
  EXPECT_TRUE(installs().empty()) << "download alone installs nothing";

  const std::vector<Json> events = progress();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"contentLength", artifactBytes().size()}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].at("event"), "Progress");
    EXPECT_GT(events[i].at("chunkLength").get<std::uint64_t>(), 0u);
    received += events[i].at("chunkLength").get<std::uint64_t>();
  }
  EXPECT_EQ(received, artifactBytes().size());

  const core::CommandResult result = call("shell:updater.install");
  ASSERT_TRUE(result.ok) << result.value;
  ASSERT_EQ(installs().size(), 1u);
  EXPECT_EQ(installs()[0], artifactBytes());
  EXPECT_EQ(log.linesStartingWith("[updater] installed update 1.2.0").size(), 1u);
  EXPECT_FALSE(call("shell:updater.install").ok) << "the staged bytes are handed over once";
}

TEST_F(UpdaterTest, DownloadAndInstallDoesBothAndAcceptsTheLegacySignature) {
  offer(Json{{"signature", testing::base64(ours_->sign(artifactBytes(), /*legacy=*/true, kSignedFor120))}});
  ASSERT_TRUE(call("shell:updater.check").ok);
  const core::CommandResult result = call("shell:updater.download_and_install");
  ASSERT_TRUE(result.ok) << result.value;
  ASSERT_EQ(installs().size(), 1u);
  EXPECT_EQ(installs()[0], artifactBytes());
  EXPECT_EQ(progress().back(), (Json{{"event", "Finished"}}));
}

TEST_F(UpdaterTest, NothingUnsignedTamperedOrForeignIsEverInstalled) {
  std::string tampered = artifactBytes();
  tampered[20001] ^= 0x20;
  std::string tamperedComment = goodSignature_;
  tamperedComment.replace(tamperedComment.find("version:1.2.0"), 13, "version:9.2.0");
  struct Case {
    const char* what;
    std::string signature;  // the .minisig text the manifest carries
    std::string served;     // what the download URL answers
    std::string error;
  };
  const Case cases[] = {
      {"tampered artifact", goodSignature_, tampered, "signature does not match"},
      {"signed by another key", theirs_->sign(artifactBytes()), artifactBytes(),
       "signed by another key: signature key id " + theirs_->keyIdHex() + ", expected key id " +
           ours_->keyIdHex()},
      {"unsigned", "", artifactBytes(), "not signed"},
      {"trusted comment edited", tamperedComment, artifactBytes(), "trusted comment does not match"},
      {"signature of something else", ours_->sign("another program"), artifactBytes(),
       "signature does not match"},
      {"malformed signature", "untrusted comment: x\nnope\n", artifactBytes(), "malformed signature"},
      // An authentic older build offered under a newer version: the signature says what it was made for.
      {"signed for another version", ours_->sign(artifactBytes(), false, "vocadra version:1.0.0"),
       artifactBytes(), "the signature is for version 1.0.0, not the offered one"},
      {"signed without a version", ours_->sign(artifactBytes(), false, "release build"), artifactBytes(),
       "the signature names no version"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mutex);
      manifestReply = manifest(Json{{"signature", testing::base64(c.signature)}});
      artifactReply.body = c.served;
    }
    ASSERT_TRUE(call("shell:updater.check").ok) << c.what;
    for (const char* command : {"shell:updater.download", "shell:updater.download_and_install"}) {
      const core::CommandResult result = call(command);
      ASSERT_FALSE(result.ok) << c.what;
      const std::string text = result.value.get<std::string>();
      EXPECT_TRUE(text.starts_with("updater: refused update 1.2.0: " + c.error)) << c.what << ": " << text;
    }
    const core::CommandResult install = call("shell:updater.install");
    ASSERT_FALSE(install.ok) << c.what;
    EXPECT_EQ(install.value, "updater: nothing to install; download the update first");
  }
  EXPECT_TRUE(installs().empty());
  EXPECT_EQ(log.linesStartingWith("[updater] refused update 1.2.0: ").size(), 2 * std::size(cases));
}

TEST_F(UpdaterTest, ArtifactsComeOverHttpsOrFromTheServiceOnly) {
  struct Case {
    std::string url;
    bool offered;
  };
  for (const Case& c : {
           Case{server.base() + "/artifact", true},
           Case{"https://updates.example.ru/vocadra-1.2.0", true},
           Case{"http://updates.example.ru/vocadra-1.2.0", false},
           Case{"http://127.0.0.1:1/artifact", false},
           Case{server.base() + ".evil.example/artifact", false},
       }) {
    offer(Json{{"url", c.url}});
    const core::CommandResult result = call("shell:updater.check");
    EXPECT_EQ(result.ok, c.offered) << c.url << ": " << result.value;
  }
}

TEST_F(UpdaterTest, ADownloadOfUnknownLengthStartsWithZero) {
  UnannouncedLengthServer unannounced(artifactBytes());
  const std::string url = unannounced.url();
  makeUpdater(ours_->publicKeyBase64(), url.substr(0, url.find('/', 7)));
  offer(Json{{"url", url}});
  ASSERT_TRUE(call("shell:updater.check").ok);
  const core::CommandResult result = call("shell:updater.download");
  ASSERT_TRUE(result.ok) << result.value;
  const std::vector<Json> events = progress();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"contentLength", 0}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  ASSERT_TRUE(call("shell:updater.install").ok);
  EXPECT_EQ(installs().at(0), artifactBytes());
}

TEST_F(UpdaterTest, AFailedDownloadStartsNothingAndStagesNothing) {
  {
    std::lock_guard lock(mutex);
    artifactReply = Reply::of(404, "gone");
  }
  ASSERT_TRUE(call("shell:updater.check").ok);
  const core::CommandResult result = call("shell:updater.download");
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.value, "updater: the update download answered HTTP 404");
  EXPECT_TRUE(progress().empty()) << "no Started for an answer that is not the update";
  EXPECT_FALSE(call("shell:updater.install").ok);
}

TEST_F(UpdaterTest, AnInstallerFailureIsReportedAndCanBeRetried) {
  installError = "permission denied";
  ASSERT_TRUE(call("shell:updater.check").ok);
  const core::CommandResult first = call("shell:updater.download_and_install");
  ASSERT_FALSE(first.ok);
  EXPECT_EQ(first.value, "updater: could not install update 1.2.0: permission denied");
  installError.reset();
  ASSERT_TRUE(call("shell:updater.install").ok) << "the verified bytes stayed staged";
  EXPECT_EQ(installs().size(), 2u);
}

TEST_F(UpdaterTest, CommandsNeedACheckAndAKeyFirst) {
  const core::CommandResult download = call("shell:updater.download");
  EXPECT_EQ(download.value, "updater: no update to download; check first");
  const core::CommandResult install = call("shell:updater.install");
  EXPECT_EQ(install.value, "updater: nothing to install; download the update first");

  makeUpdater("");
  for (const char* command : {"shell:updater.check", "shell:updater.download", "shell:updater.install",
                              "shell:updater.download_and_install"}) {
    const core::CommandResult result = call(command);
    ASSERT_FALSE(result.ok) << command;
    EXPECT_EQ(result.value, "updater: this build has no update key, so updates are off") << command;
  }
  makeUpdater(testing::base64("not a key\n"));
  const core::CommandResult broken = call("shell:updater.check");
  ASSERT_FALSE(broken.ok);
  EXPECT_TRUE(
      broken.value.get<std::string>().starts_with("updater: the build's update key is unusable: malformed"));
  EXPECT_TRUE(server.requests().empty()) << "no key, no request";
}

TEST_F(UpdaterTest, APackageManagedCopyAsksForNothingAndReplacesNothing) {
  ASSERT_TRUE(call("shell:updater.check").ok);
  ASSERT_TRUE(call("shell:updater.download").ok)
      << "an update staged before the switch must not be installed";
  const std::size_t asked = server.requests().size();
  makeUpdater(ours_->publicKeyBase64(), "", true);
  for (const char* command : {"shell:updater.check", "shell:updater.download", "shell:updater.install",
                              "shell:updater.download_and_install"}) {
    const core::CommandResult result = call(command);
    ASSERT_FALSE(result.ok) << command;
    EXPECT_EQ(result.value,
              "updater: this copy was installed by the package manager, which brings its updates")
        << command;
  }
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_TRUE(installs().empty());
}

TEST(PackageManaged, OnlyAProgramUnderUsrOutsideUsrLocalBelongsToThePackageManager) {
  struct Case {
    const char* path;
    bool managed;
  };
  const Case cases[] = {
      {"/usr/bin/vocadra", true},
      {"/usr/lib/vocadra/vocadra", true},
      {"/usr/local/bin/vocadra", false},
      {"/usr/bin/../local/bin/vocadra", false},
      {"/usr/local/../bin/vocadra", true},
      {"/home/anna/Vocadra/vocadra", false},
      {"/opt/vocadra/vocadra", false},
      {"/usrlocal/bin/vocadra", false},
      {"/tmp/usr/bin/vocadra", false},
      {"usr/bin/vocadra", false},
      {"/usr", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(packageManaged(c.path), c.managed) << c.path;
}

}  // namespace
}  // namespace vocadra::update
