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
  std::size_t kept = message.size();
  if (kept > kLogMessageLimit) {
    kept = kLogMessageLimit;
    // Not in the middle of a UTF-8 sequence.
    while (kept > 0 && (static_cast<unsigned char>(message[kept]) & 0xC0) == 0x80) --kept;
  }
  std::string line;
  line.reserve(kept + 48);
  line += '[';
  line += std::to_string(seconds);
  line += "] ";
  for (const char c : message.substr(0, kept)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c != '\t' && (byte < 0x20 || byte == 0x7F)) {
      constexpr char kHex[] = "0123456789ABCDEF";
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xF];
    } else {
      line += c;
    }
  }
  if (kept < message.size()) line += " [" + std::to_string(message.size() - kept) + " more bytes cut]";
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
  std::filesystem::permissions(*folder, std::filesystem::perms::owner_all, ec);
  auto file = std::make_unique<std::filesystem::path>(*folder / kLogFileName);
  const auto size = std::filesystem::file_size(*file, ec);
  if (!ec && size > kLogSizeLimit) std::filesystem::remove(*file, ec);
  // A log left by an older version may be readable by others.
  std::filesystem::permissions(*file,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);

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
    std::error_code ec;
    const auto size = std::filesystem::file_size(*file, ec);
    if (!ec && size > kLogSizeLimit) std::filesystem::remove(*file, ec);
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
