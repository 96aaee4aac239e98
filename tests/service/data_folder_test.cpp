#include <sys/stat.h>

#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Makes the service write everything it can: the database (with its write-ahead log), the log, and a
// meeting chunk kept on disk.
void useEverything(const Service& s) {
  const std::string token = s.token();
  const std::string id = s.post("/v1/meeting/initiate", {{"source", "CALL"}}, token).json()["meetingId"];
  const std::vector<Part> parts = {{"chunkIndex", "0"},
                                   {"chunk", "abc", "chunk-0", "application/octet-stream"}};
  ASSERT_EQ(s.multipart("/v1/meeting/" + id + "/chunk", parts, token).status, 200);
}

void expectOwnerOnly(const fs::path& data) {
  const fs::path chunkDir = *fs::directory_iterator(data / "audio");
  const struct {
    fs::path path;
    unsigned mode;
  } expected[] = {
      {data, 0700},
      {data / "audio", 0700},
      {chunkDir, 0700},
      {chunkDir / "chunk-0", 0600},
      {data / "service.log", 0600},
      {data / "vocadra.db", 0600},
      {data / "vocadra.db-wal", 0600},
      {data / "vocadra.db-shm", 0600},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(fs::exists(e.path)) << e.path;
    EXPECT_EQ(modeOf(e.path), e.mode) << e.path;
  }
}

TEST(ServiceDataFolder, EverythingTheServiceWritesIsItsUsersAlone) {
  const mode_t before = umask(022);  // what a shell usually has; the service must not depend on it
  Service s;
  useEverything(s);
  expectOwnerOnly(s.dataDir());
  umask(before);
}

TEST(ServiceDataFolder, AFolderLeftOpenByAnOlderVersionIsClosed) {
  char pattern[] = "/tmp/vocadra-old-data-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  const fs::path data = root / "data";
  fs::create_directories(data / "audio" / "mt_old");
  std::ofstream(data / "service.log") << "an old line\n";
  std::ofstream(data / "audio" / "mt_old" / "chunk-0") << "old audio";
  for (const auto& [path, mode] :
       std::vector<std::pair<fs::path, unsigned>>{{data, 0755},
                                                  {data / "audio", 0755},
                                                  {data / "audio" / "mt_old", 0755},
                                                  {data / "service.log", 0644},
                                                  {data / "audio" / "mt_old" / "chunk-0", 0644}})
    chmod(path.c_str(), mode);
  {
    Service s({"--data", data.string()});
    useEverything(s);
    EXPECT_EQ(modeOf(data / "audio" / "mt_old" / "chunk-0"), 0600u);
    EXPECT_EQ(modeOf(data / "audio" / "mt_old"), 0700u);
    EXPECT_EQ(modeOf(data / "service.log"), 0600u);
    EXPECT_EQ(modeOf(data), 0700u);
  }
  fs::remove_all(root);
}

TEST(ServiceDataFolder, ASharedFolderIsRefusedAsTheDataFolder) {
  char pattern[] = "/tmp/vocadra-shared-XXXXXX";
  const fs::path shared = mkdtemp(pattern);
  chmod(shared.c_str(), 01777);
  EXPECT_THROW(Service({"--data", shared.string()}), std::runtime_error);
  EXPECT_EQ(modeOf(shared), 01777u) << "left as it was";
  fs::remove_all(shared);
}

TEST(ServiceRequestLog, WhatARequestSendsCannotForgeOrSteerTheLog) {
  Service s;
  const std::string fake = "2026-01-01T00:00:00.000Z POST /v1/auth/login 200 1ms";
  const struct {
    const char* path;
    const char* written;  // how the path shows in the log
  } cases[] = {
      {"/v1/x%0A2026-01-01T00:00:00.000Z%20POST%20/v1/auth/login%20200%201ms", "/v1/x\\n2026-01-01T00:00:00"},
      {"/v1/x%0D%0Aforged", "/v1/x\\r\\nforged"},
      {"/v1/x%1B%5B2J", "/v1/x\\x1b[2J"},
      {"/v1/x%C2%9B31m", "/v1/x\\xc2\\x9b31m"},
      // Bytes that are no UTF-8, read by an 8-bit terminal as NEL and CSI, and an overlong form of CSI.
      {"/v1/x%85y%9B31m", "/v1/x\\x85y\\x9b31m"},
      {"/v1/x%E0%82%9B31m", "/v1/x\\xe0\\x82\\x9b31m"},
      {"/v1/x%D1%91%E2%80%A6%F0%9F%8E%A4", "/v1/x\u0451\u2026\U0001F3A4"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.get(c.path).status, 404) << c.path;
  // A request's line is written once its answer has gone out: wait for the last one.
  std::string log = s.log();
  for (int i = 0; i < 50 && log.find(std::end(cases)[-1].written) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = s.log();
  }
  for (const auto& c : cases) EXPECT_NE(log.find(c.written), std::string::npos) << c.written << "\n" << log;
  for (const std::string& file : {log, [&] {
                                    std::ifstream in(s.dataDir() / "service.log");
                                    std::stringstream text;
                                    text << in.rdbuf();
                                    return text.str();
                                  }()}) {
    EXPECT_EQ(file.find("\n" + fake), std::string::npos) << "a line of the request's own making";
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    EXPECT_EQ(file.find('\x9b'), std::string::npos);
    EXPECT_EQ(file.find("\r"), std::string::npos);
  }
}

}  // namespace
}  // namespace vocadra::servicetest
