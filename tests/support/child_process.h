#pragma once

// A helper program started by a test, with its standard output collected line by line.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vocadra::test {

inline std::string toolPath(const std::string& name) {
  return std::string(VOCADRA_TOOLS_DIR) + "/" + name;
}

class Process {
 public:
  // `withInput`: the program's standard input is a pipe that send() writes to, closed with the Process.
  explicit Process(const std::vector<std::string>& argv, bool withInput = false) {
    int out[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (withInput && ::pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (withInput) ::dup2(in[0], STDIN_FILENO);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
    if (withInput) {
      ::close(in[0]);
      input_ = in[1];
    }
    reader_ = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
        std::lock_guard lock(m_);
        output_.append(buf, static_cast<std::size_t>(n));
        cv_.notify_all();
      }
    });
  }
  ~Process() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool waitForLine(const std::string& needle, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return output_.find(needle) != std::string::npos; });
  }
  std::string output() {
    std::lock_guard lock(m_);
    return output_;
  }
  void send(const std::string& text) {
    if (input_ < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(input_, text.data(), text.size());
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string output_;
};

}  // namespace vocadra::test
