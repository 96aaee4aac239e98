#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace vocadra::core {

inline constexpr std::uintmax_t kLogSizeLimit = 5'242'880;  // 5 MiB, checked at start and before each line
inline constexpr std::size_t kLogMessageLimit = 8192;       // bytes of one message; the rest is cut
inline constexpr const char* kLogFileName = "vocadra.log";

// The plain-text support log. Each line is appended by the thread that writes it, opening and closing the
// file every time, so there is no buffer to lose and no lock between threads. Nothing here ever fails:
// a line that cannot be written is dropped (it still reaches standard error). A log that grew past the
// limit is removed before the next line, so it never holds more than the limit and one line. The folder and
// the file are the user's alone: lines can carry account details.
class DiagnosticLog {
 public:
  DiagnosticLog() = default;
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;
  ~DiagnosticLog();

  // Prepares `folder`, removes a log that grew past the limit, remembers the file and writes the banner.
  // No folder (it could not be resolved) leaves the log writing to standard error only.
  void startUp(const std::optional<std::filesystem::path>& folder);

  void write(std::string_view message) const noexcept;

  // Empty until startUp set it; never changes afterwards.
  const std::filesystem::path* path() const { return path_.load(std::memory_order_acquire); }

  // Lines to standard error can be switched off where a console is just noise (unit tests).
  void setEchoToStandardError(bool on) { echo_.store(on); }

 private:
  std::atomic<const std::filesystem::path*> path_{nullptr};
  std::atomic<bool> echo_{true};
};

// The process-wide log every component writes to.
DiagnosticLog& diagnosticLog();
inline void logLine(std::string_view message) {
  diagnosticLog().write(message);
}

// "[<seconds>] <message>\n". Control characters in the message are written as escapes ("\n", "\x1B"), so a
// message can never make a line of its own; a message longer than the limit is cut with a note.
std::string formatLogLine(std::uint64_t seconds, std::string_view message);

}  // namespace vocadra::core
