// An installed service takes its settings from a config file (--config): one option a line, as on the
// command line without the dashes. Options given after --config set them again.

#include <sys/wait.h>

#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

TEST(ServiceConfig, TheFilesOptionsApplyAndTheCommandLineAfterItWins) {
  char pattern[] = "/tmp/vocadra-config-test-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const fs::path config = dir / "vocadra-service.conf";
  write(config, "# where and how long\n\n  listen = 127.0.0.1:0\naccess-ttl=7   \ndata = " +
                    (dir / "from-config").string() + "\nno-local-links\n");

  {
    Service alone({"--config", config.string()});
    EXPECT_EQ(alone.registerUser()["expiresIn"], 7);
    EXPECT_TRUE(fs::exists(dir / "from-config" / "vocadra.db")) << "the data folder named in the file";
    EXPECT_FALSE(fs::exists(alone.dataDir() / "vocadra.db"));
  }
  {
    Service overridden({"--config", config.string(), "--access-ttl", "9"});
    EXPECT_EQ(overridden.registerUser("other@example.com")["expiresIn"], 9);
  }
  fs::remove_all(dir);
}

TEST(ServiceConfig, AWrongLineIsNamedAndTheServiceDoesNotStart) {
  char pattern[] = "/tmp/vocadra-config-test-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const fs::path config = dir / "bad.conf";
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"volume = 11", config.string() + ":2: unknown option --volume"},
      {"access-ttl = soon", config.string() + ":2: bad value for --access-ttl: soon"},
      {"test-mode = yes", config.string() + ":2: test-mode takes no value"},
      {"listen", config.string() + ":2: listen wants \"= value\""},
      {"--listen = 127.0.0.1:0", config.string() + ":2: not an option: --listen = 127.0.0.1:0"},
      {"config = /etc/other.conf", config.string() + ":2: not an option: config = /etc/other.conf"},
  };
  for (const auto& c : cases) {
    write(config, "data = " + (dir / "data").string() + "\n" + c.line + "\n");
    const std::string command = std::string(VOCADRA_SERVICE_EXE) + " --config " + config.string() + " 2>" +
                                (dir / "err").string() + " >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.line;
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.line;
    std::ifstream in(dir / "err");
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, c.error);
    EXPECT_FALSE(fs::exists(dir / "data")) << c.line << ": nothing was started";
  }
  const std::string missing = std::string(VOCADRA_SERVICE_EXE) + " --config " + (dir / "none.conf").string() +
                              " 2>" + (dir / "err").string();
  EXPECT_EQ(WEXITSTATUS(std::system(missing.c_str())), 2);
  std::ifstream in(dir / "err");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first,
            "cannot read the config file " + (dir / "none.conf").string() + ": No such file or directory");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vocadra::servicetest
