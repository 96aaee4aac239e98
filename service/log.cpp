#include "log.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>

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

// The length of the well-formed UTF-8 sequence at text[i] (Unicode's table of well-formed byte
// sequences: no overlong forms, surrogates or code points past U+10FFFF); 0 when there is none.
std::size_t utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string escapeControls(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escaped = [&](unsigned char c) {
    out += "\\x";
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        escaped(c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // Beyond ASCII only well-formed UTF-8 is written as it is: a terminal that reads bytes rather than
    // UTF-8 obeys 0x80-0x9F as C1 controls (0x9B starts a command), and so does one that reads UTF-8 for
    // U+0080 to U+009F (0xC2 0x80-0x9F).
    const std::size_t length = utf8Length(text, i);
    if (length == 0 || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
      for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k)
        escaped(static_cast<unsigned char>(text[i + k]));
      i += std::max<std::size_t>(length, 1);
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

void openLog(const std::filesystem::path& file) {
  std::lock_guard lock(logMutex);
  logFile = std::fopen(file.c_str(), "a");
  // The log holds live one-time codes: only the service's own user may read it, whatever the umask made
  // of it or an older version left behind.
  if (logFile) fchmod(fileno(logFile), 0600);
}

void logLine(const std::string& line) {
  const std::string text = stamp() + " " + escapeControls(line) + "\n";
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
