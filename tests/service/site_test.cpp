#include <sys/stat.h>

#include "raw_client.h"
#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::map<std::string, std::string> queryOf(const std::string& url) {
  std::map<std::string, std::string> out;
  std::istringstream in(url.substr(url.find('?') + 1));
  for (std::string pair; std::getline(in, pair, '&');) {
    const auto eq = pair.find('=');
    out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
  }
  return out;
}

Response form(const Service& s, const std::string& path, const std::string& body) {
  return s.request("POST", path, body, {"Content-Type: application/x-www-form-urlencoded"});
}

TEST(ServiceReleases, ListAndLatestFromTheReleasesFolder) {
  char pattern[] = "/tmp/vocadra-releases-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  writeFile(
      dir / "win" / "1.0.0.json",
      R"({"version":"1.0.0","buildNumber":10,"publishedAt":"2026-01-01T10:00:00Z","changelogMd":"- first"})");
  writeFile(
      dir / "win" / "1.1.0.json",
      R"({"version":"1.1.0","buildNumber":11,"publishedAt":"2026-02-01T10:00:00Z","changelogMd":"- second"})");
  writeFile(dir / "win" / "broken.json", "{");
  Service s({"--releases", dir.string()});
  const Json list = s.get("/v1/releases?platform=win&limit=10").json();
  ASSERT_EQ(list["releases"].size(), 2u);
  EXPECT_EQ(list["releases"][0]["version"], "1.1.0");
  EXPECT_EQ(list["releases"][0]["buildNumber"], 11);
  EXPECT_EQ(list["releases"][1]["changelogMd"], "- first");
  EXPECT_EQ(s.get("/v1/releases?platform=win&limit=1").json()["releases"].size(), 1u);
  EXPECT_EQ(s.get("/v1/releases/latest?platform=win").json()["version"], "1.1.0");
  EXPECT_EQ(s.get("/v1/releases/latest?platform=linux").code(), "not_found");
  EXPECT_TRUE(s.get("/v1/releases?platform=mac").json()["releases"].empty());
  fs::remove_all(dir);
}

TEST(ServiceUpdates, TheFeedServesTheManifestSignatureAndArtifact) {
  char pattern[] = "/tmp/vocadra-updates-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const std::string signature = "untrusted comment: signature\nRWQ...\ntrusted comment: t\nabc==\n";
  writeFile(
      dir / "linux" / "manifest.json",
      R"({"version": "1.2.0", "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z", "file": "vocadra-1.2.0"})");
  writeFile(dir / "linux" / "vocadra-1.2.0", std::string("\x7f"
                                                         "ELF-bytes\0more",
                                                         15));
  writeFile(dir / "linux" / "vocadra-1.2.0.minisig", signature);
  writeFile(dir / "secret.txt", "outside");
  fs::create_symlink(dir / "secret.txt", dir / "linux" / "link");
  ASSERT_EQ(mkfifo((dir / "linux" / "fifo").c_str(), 0600), 0);
  Service s({"--updates", dir.string()});

  const Response latest = s.get("/v1/updates/linux/latest");
  ASSERT_EQ(latest.status, 200) << latest.body;
  const Json m = latest.json();
  EXPECT_EQ(m["version"], "1.2.0");
  EXPECT_EQ(m["notes"], "Fixes");
  EXPECT_EQ(m["pub_date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(m["url"],
            "http://127.0.0.1:" + std::to_string(s.port()) + "/v1/updates/linux/files/vocadra-1.2.0");
  EXPECT_EQ(m["signature"],
            "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQpSV1EuLi4KdHJ1c3RlZCBjb21tZW50OiB0CmFiYz09Cg==");

  const Response file = s.get("/v1/updates/linux/files/vocadra-1.2.0");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, std::string("\x7f"
                                   "ELF-bytes\0more",
                                   15));

  const Response none = s.get("/v1/updates/windows/latest");
  EXPECT_EQ(none.status, 204);
  EXPECT_TRUE(none.body.empty());
  EXPECT_EQ(s.get("/v1/updates/macos/latest").code(), "not_found");
  for (const char* bad : {"/v1/updates/linux/files/..%2Fsecret.txt", "/v1/updates/linux/files/..",
                          "/v1/updates/linux/files/missing", "/v1/updates/linux/files/a%20b",
                          "/v1/updates/linux/files/link", "/v1/updates/linux/files/fifo"})
    EXPECT_EQ(s.get(bad).status, 404) << bad;
  fs::remove_all(dir);
}

// The resident memory of a process, from /proc.
std::uint64_t residentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Downloads read the artifact from disk a piece at a time, so stalled clients hold no copy of it, and end
// at the download deadline however slowly their clients read.
TEST(ServiceUpdates, DownloadsHoldOnePieceEachAndEndAtTheirDeadline) {
  char pattern[] = "/tmp/vocadra-updates-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  std::string artifact(32 * 1024 * 1024, '\0');
  std::uint32_t x = 1;
  for (char& c : artifact) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  writeFile(dir / "linux" / "vocadra-9.0.0", artifact);
  Service s({"--updates", dir.string(), "--download-timeout", "1"});
  const std::uint64_t idle = residentBytes(s.pid());

  // Four clients ask and then read nothing for longer than the deadline.
  std::vector<std::unique_ptr<RawClient>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::make_unique<RawClient>(s.port()));
    readers.back()->send("GET /v1/updates/linux/files/vocadra-9.0.0 HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_LT(residentBytes(s.pid()), idle + artifact.size())
      << "four stalled downloads of " << artifact.size() << " bytes took " << residentBytes(s.pid()) - idle
      << " bytes of memory";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  // When they read at last, each gets what the socket buffers held and one more piece, all of it the
  // artifact's first bytes, and then the end of the connection.
  for (auto& reader : readers) {
    const std::string answer = reader->readAll(std::chrono::seconds(20));
    EXPECT_EQ(statusOf(answer), 200);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(artifact.size())), std::string::npos);
    const auto bodyAt = answer.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    const std::string body = answer.substr(bodyAt + 4);
    EXPECT_LT(body.size(), artifact.size());
    EXPECT_TRUE(body == artifact.substr(0, body.size()));
  }
  EXPECT_NE(s.log().find("[updates] download of linux/vocadra-9.0.0 stopped at the deadline"),
            std::string::npos)
      << s.log();

  // A range is read from its offset: a download that was cut can go on from where it ended.
  const Response range =
      s.request("GET", "/v1/updates/linux/files/vocadra-9.0.0", {}, {"Range: bytes=20000000-20099999"});
  EXPECT_EQ(range.status, 206);
  EXPECT_TRUE(range.body == artifact.substr(20'000'000, 100'000));
  fs::remove_all(dir);
}

TEST(ServiceUpdates, TheArtifactAddressIsThePublicOriginNotTheHostHeader) {
  char pattern[] = "/tmp/vocadra-updates-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  writeFile(dir / "windows" / "manifest.json", R"({"version": "2.0.0", "file": "vocadra-2.0.0.exe"})");
  writeFile(dir / "windows" / "vocadra-2.0.0.exe.minisig", "sig\n");
  Service listening({"--updates", dir.string()});
  Service configured({"--updates", dir.string(), "--public-origin", "https://updates.example.org"});
  const struct {
    const Service* s;
    std::string origin;
  } cases[] = {{&listening, "http://127.0.0.1:" + std::to_string(listening.port())},
               {&configured, "https://updates.example.org"}};
  for (const auto& c : cases) {
    const Response r = c.s->request("GET", "/v1/updates/windows/latest", {}, {"Host: attacker.example"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["url"], c.origin + "/v1/updates/windows/files/vocadra-2.0.0.exe");
  }
  fs::remove_all(dir);
}

TEST(ServiceUpdates, NoFeedFolderMeansNoUpdate) {
  Service s;
  EXPECT_EQ(s.get("/v1/updates/windows/latest").status, 204);
}

TEST(ServiceSite, PlainPagesWithoutExternalResources) {
  Service s;
  for (const char* path :
       {"/", "/news", "/auth?source=app&state=abc", "/auth?source=app&state=abc&view=reset"}) {
    const Response r = s.get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.headers.at("content-type").rfind("text/html", 0), 0u);
    EXPECT_EQ(r.body.find("http://"), std::string::npos) << path;
    EXPECT_EQ(r.body.find("https://"), std::string::npos) << path;
    EXPECT_EQ(r.body.find("<script"), std::string::npos) << path;
  }
  EXPECT_NE(s.get("/auth?state=%22%3E%3Cb%3E").body.find("&quot;&gt;&lt;b&gt;"), std::string::npos)
      << "state is escaped";
}

TEST(ServiceSite, PasswordSignInRedirectsToTheApp) {
  Service s;
  s.registerUser("web@example.com", "password123");
  Response r =
      form(s, "/auth/password", "email=web%40example.com&password=wrongpassword&state=st1&source=app");
  EXPECT_EQ(r.status, 401);
  r = form(s, "/auth/password", "email=web%40example.com&password=password123&state=st1&source=app");
  ASSERT_EQ(r.status, 303) << r.body;
  const std::string location = r.headers["location"];
  ASSERT_EQ(location.rfind("vocadra://auth?", 0), 0u) << location;
  auto q = queryOf(location);
  EXPECT_EQ(q["state"], "st1");
  ASSERT_FALSE(q["token"].empty());
  ASSERT_FALSE(q["refresh"].empty());
  EXPECT_EQ(s.get("/v1/auth/me", q["token"]).json()["user"]["email"], "web@example.com");
  EXPECT_EQ(s.post("/v1/auth/refresh", {{"refreshToken", q["refresh"]}}).status, 200);
}

TEST(ServiceSite, OneTimeCodeSignInAndPasswordReset) {
  Service s;
  Response r = form(s, "/auth/code/start", "email=otp%40example.com&state=s2&source=app");
  ASSERT_EQ(r.status, 200);
  std::string code = s.get("/v1/test/last-code?email=otp%40example.com").json()["code"];
  r = form(s, "/auth/code/complete", "email=otp%40example.com&code=" + code + "&state=s2&source=app");
  ASSERT_EQ(r.status, 303) << r.body;
  auto q = queryOf(r.headers["location"]);
  EXPECT_EQ(q["state"], "s2");
  const Json me = s.get("/v1/auth/me", q["token"]).json();
  EXPECT_EQ(me["user"]["email"], "otp@example.com");
  EXPECT_TRUE(me["user"]["emailVerifiedAt"].is_string());
  // The same code does not work twice.
  EXPECT_EQ(form(s, "/auth/code/complete", "email=otp%40example.com&code=" + code + "&state=s2").status, 400);

  s.registerUser("reset@example.com", "oldpassword1");
  ASSERT_EQ(form(s, "/auth/reset/start", "email=reset%40example.com&state=s3&source=app").status, 200);
  code = s.get("/v1/test/last-code?email=reset%40example.com").json()["code"];
  r = form(s, "/auth/reset/complete",
           "email=reset%40example.com&code=" + code + "&password=newpassword1&state=s3&source=app");
  ASSERT_EQ(r.status, 303) << r.body;
  EXPECT_EQ(queryOf(r.headers["location"])["state"], "s3");
  EXPECT_EQ(s.post("/v1/auth/login", {{"email", "reset@example.com"}, {"password", "newpassword1"}}).status,
            200);
  EXPECT_EQ(s.post("/v1/auth/login", {{"email", "reset@example.com"}, {"password", "oldpassword1"}}).status,
            401);
}

TEST(ServiceSite, TestEndpointsExistOnlyInTestMode) {
  Service s({}, true, false);
  EXPECT_EQ(s.post("/v1/test/transcripts", {{"transcripts", {"x"}}}).status, 404);
  EXPECT_EQ(s.get("/v1/test/last-code?email=a%40b.c").status, 404);
}

}  // namespace
}  // namespace vocadra::servicetest
