#include "core/diagnostic_log.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include "config/build_settings.h"
#include "platform/files.h"

namespace vocadra::core {
namespace {

std::uint64_t secondsSinceEpoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace

std::string formatLogLine(std::uint64_t seconds, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 24);
  line += '[';
  line += std::to_string(seconds);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

DiagnosticLog::~DiagnosticLog() {
  delete path_.load();
}

void DiagnosticLog::startUp(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  auto file = std::make_unique<std::filesystem::path>(*folder / kLogFileName);
  const auto size = std::filesystem::file_size(*file, ec);
  if (!ec && size > kLogSizeLimit) std::filesystem::remove(*file, ec);

  const std::filesystem::path* expected = nullptr;
  if (path_.compare_exchange_strong(expected, file.get(), std::memory_order_acq_rel)) file.release();
  write(std::string("=== ") + config::kProductName + " " + config::kVersion + " start ===");
}

void DiagnosticLog::write(std::string_view message) const noexcept {
  try {
    const std::string line = formatLogLine(secondsSinceEpoch(), message);
    if (echo_.load(std::memory_order_relaxed)) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
    const std::filesystem::path* file = path();
    if (!file) return;
    std::FILE* f = platform::openForAppending(*file);
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  } catch (...) {
    // Logging never reaches its caller with a failure.
  }
}

DiagnosticLog& diagnosticLog() {
  static DiagnosticLog log;
  return log;
}

}  // namespace vocadra::core
