// Two services on one address would each get some of the connections, the kernel choosing which, and
// each keep its own database: a second one must refuse an address already in use and exit.

#include "service_fixture.h"

namespace vocadra::servicetest {
namespace {

// The service executable started with `args`, its standard error kept in a file.
class Started {
 public:
  Started(const std::vector<std::string>& args, const fs::path& errFile) : errFile_(errFile) {
    std::vector<std::string> argv = {VOCADRA_SERVICE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      FILE* err = std::fopen(errFile.c_str(), "w");
      FILE* out = std::fopen("/dev/null", "w");
      if (err) dup2(fileno(err), 2);
      if (out) dup2(fileno(out), 1);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
  }
  ~Started() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status once it has ended, or nothing while it still runs after `limit`.
  std::optional<int> exitWithin(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  std::string err() const {
    std::ifstream in(errFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path errFile_;
  pid_t pid_ = 0;
};

TEST(ServiceListen, ASecondServiceOnTheSameAddressRefusesToStart) {
  Service first;
  const std::string address = "127.0.0.1:" + std::to_string(first.port());
  const fs::path data = first.scratch() / "second";
  std::optional<Started> second;
  second.emplace(
      std::vector<std::string>{"--data", data.string(), "--listen", address, "--engine", "scripted"},
      first.scratch() / "second.err");
  const std::optional<int> status = second->exitWithin(std::chrono::seconds(3));
  const std::string err = second->err();

  // Sign-ups made while a second one would run must all land in the first service's database.
  for (int i = 0; i < 6; ++i) first.registerUser("user" + std::to_string(i) + "@example.com");
  second.reset();
  for (int i = 0; i < 6; ++i) {
    const Response r = first.post("/v1/auth/login", {{"email", "user" + std::to_string(i) + "@example.com"},
                                                     {"password", "password123"}});
    EXPECT_EQ(r.status, 200) << "user" << i << " signed up with the first service";
  }

  ASSERT_TRUE(status.has_value()) << "the second service runs beside the first";
  EXPECT_EQ(*status, 1);
  EXPECT_NE(err.find("cannot listen on " + address + ": Address already in use"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(data)) << "a service that cannot listen leaves the data folder alone";
}

}  // namespace
}  // namespace vocadra::servicetest
