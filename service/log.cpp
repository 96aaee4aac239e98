#include "log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vocadra::service {
namespace {

std::mutex logMutex;
std::FILE* logFile = nullptr;

std::string stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

}  // namespace

void openLog(const std::filesystem::path& file) {
  std::lock_guard lock(logMutex);
  logFile = std::fopen(file.c_str(), "a");
}

void logLine(const std::string& line) {
  const std::string text = stamp() + " " + line + "\n";
  std::lock_guard lock(logMutex);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  if (logFile) {
    std::fputs(text.c_str(), logFile);
    std::fflush(logFile);
  }
}

void closeLog() {
  std::lock_guard lock(logMutex);
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
}

}  // namespace vocadra::service
