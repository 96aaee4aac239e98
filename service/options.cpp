#include "options.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string_view>

#include "http/request_head.h"

namespace vocadra::service {
namespace {

bool toInt(std::string_view text, std::int64_t& out, std::int64_t min) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= min;
}

bool isFlag(std::string_view option) {
  return option == "--test-mode" || option == "--no-local-links";
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A command-line word and where it came from: "" for the command line, "FILE:LINE: " for a config file,
// so an error names the line to fix.
struct Word {
  std::string text;
  std::string origin;
};

// The options of a config file as command-line words: each line "name = value" or, for a flag, "name"
// alone; blank lines and lines starting with "#" are skipped. False with `error` set when it cannot be read.
bool readConfig(const std::string& file, std::vector<Word>& out, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read the config file " + file + ": " + std::strerror(errno);
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string origin = file + ":" + std::to_string(number) + ": ";
    const std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    const auto equals = text.find('=');
    const std::string option = "--" + std::string(trimmed(text.substr(0, equals)));
    if (option == "--" || option.starts_with("---") || option == "--config") {
      error = origin + "not an option: " + std::string(text);
      return false;
    }
    if (isFlag(option) != (equals == std::string_view::npos)) {
      error = origin + option.substr(2) + (isFlag(option) ? " takes no value" : " wants \"= value\"");
      return false;
    }
    out.push_back({option, origin});
    if (equals != std::string_view::npos)
      out.push_back({std::string(trimmed(text.substr(equals + 1))), origin});
  }
  return true;
}

}  // namespace

std::optional<std::string> publicOriginFrom(std::string_view text) {
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"})
    if (text.substr(0, scheme.size()) == scheme) rest = text.substr(scheme.size());
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.size() > 255 ||
      rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-:[]") !=
          std::string_view::npos)
    return std::nullopt;
  return std::string(text.substr(0, text.find("://") + 3)) + std::string(rest);
}

const char* usageText() {
  return "usage: vocadra-service [--config FILE] --data DIR [--listen HOST:PORT]\n"
         "         [--engine pocketsphinx|scripted]\n"
         "         [--test-mode] [--access-ttl SECONDS] [--refresh-ttl SECONDS] [--upload-window SECONDS]\n"
         "         [--daily-quota N] [--chat-per-minute N] [--releases DIR] [--updates DIR]\n"
         "         [--download-timeout SECONDS]\n"
         "         [--no-local-links] [--link-ttl SECONDS]\n"
         "         [--public-origin URL]\n"
         "         [--auth-failures-per-address N] [--auth-failures-per-account N]\n"
         "         [--auth-failure-window SECONDS] [--registrations-per-address N]\n"
         "         [--codes-per-mailbox N] [--codes-per-address N]\n"
         "         [--max-concurrent-hashes N] [--meetings-per-hour N]\n"
         "         [--max-meeting-seconds SECONDS]\n"
         "         [--head-timeout SECONDS] [--max-connections-per-address N] [--max-connections N]\n"
         "         [--workers N] [--trusted-proxy ADDRESS]...\n"
         "         [--delay-ms N] [--fail-chunks N:STATUS] [--drop-after BYTES] [--sse-piece BYTES]\n";
}

namespace {

// `at` is left at the word an error is about.
std::optional<Options> parseWords(const std::vector<Word>& words, std::size_t& at, std::string& error) {
  Options o;
  bool haveData = false;
  const std::size_t count = words.size();
  for (std::size_t i = 0; i < count; ++i) {
    at = i;
    const std::string_view arg = words[i].text;
    if (arg == "--help" || arg == "-h") {
      error = usageText();
      return std::nullopt;
    }
    if (arg == "--test-mode") {
      o.testMode = true;
      continue;
    }
    if (arg == "--no-local-links") {
      o.localLinks = false;
      continue;
    }
    if (i + 1 >= count) {
      error = std::string("missing value after ") + std::string(arg);
      return std::nullopt;
    }
    const std::string_view value = words[++i].text;
    auto integer = [&](std::int64_t& out, std::int64_t min) {
      if (toInt(value, out, min)) return true;
      error = std::string("bad value for ") + std::string(arg) + ": " + std::string(value);
      return false;
    };
    auto maxIs = [&](std::int64_t v, std::int64_t max) {
      if (v <= max) return true;
      error = std::string("bad value for ") + std::string(arg) + ": at most " + std::to_string(max);
      return false;
    };
    if (arg == "--data") {
      o.dataDir = std::string(value);
      haveData = !value.empty();
    } else if (arg == "--listen") {
      const auto colon = value.rfind(':');
      std::int64_t port = 0;
      if (colon == std::string_view::npos || colon == 0 || !toInt(value.substr(colon + 1), port, 0) ||
          port > 65535) {
        error = "--listen wants HOST:PORT";
        return std::nullopt;
      }
      o.host = std::string(value.substr(0, colon));
      o.port = static_cast<int>(port);
    } else if (arg == "--engine") {
      if (value != "pocketsphinx" && value != "scripted") {
        error = "--engine is pocketsphinx or scripted";
        return std::nullopt;
      }
      o.engine = std::string(value);
    } else if (arg == "--access-ttl") {
      if (!integer(o.accessTtlSeconds, 1)) return std::nullopt;
    } else if (arg == "--refresh-ttl") {
      if (!integer(o.refreshTtlSeconds, 1)) return std::nullopt;
    } else if (arg == "--upload-window") {
      if (!integer(o.uploadWindowSeconds, 1)) return std::nullopt;
    } else if (arg == "--link-ttl") {
      if (!integer(o.linkTtlSeconds, 1)) return std::nullopt;
    } else if (arg == "--daily-quota") {
      if (!integer(o.dailyQuota, 0)) return std::nullopt;
    } else if (arg == "--chat-per-minute") {
      if (!integer(o.chatPerMinute, 0)) return std::nullopt;
    } else if (arg == "--public-origin") {
      auto origin = publicOriginFrom(value);
      if (!origin) {
        error = "--public-origin wants http://HOST[:PORT] or https://HOST[:PORT]";
        return std::nullopt;
      }
      o.publicOrigin = *origin;
    } else if (arg == "--auth-failures-per-address") {
      if (!integer(o.authFailuresPerAddress, 0)) return std::nullopt;
    } else if (arg == "--auth-failures-per-account") {
      if (!integer(o.authFailuresPerAccount, 0)) return std::nullopt;
    } else if (arg == "--auth-failure-window") {
      if (!integer(o.authFailureWindowSeconds, 1)) return std::nullopt;
    } else if (arg == "--registrations-per-address") {
      if (!integer(o.registrationsPerAddress, 0)) return std::nullopt;
    } else if (arg == "--codes-per-mailbox") {
      if (!integer(o.codesPerMailbox, 0)) return std::nullopt;
    } else if (arg == "--codes-per-address") {
      if (!integer(o.codesPerAddress, 0)) return std::nullopt;
    } else if (arg == "--max-concurrent-hashes") {
      if (!integer(o.maxConcurrentHashes, 1) || !maxIs(o.maxConcurrentHashes, 64)) return std::nullopt;
    } else if (arg == "--meetings-per-hour") {
      if (!integer(o.meetingsPerHour, 0)) return std::nullopt;
    } else if (arg == "--max-meeting-seconds") {
      if (!integer(o.maxMeetingSeconds, 1) || !maxIs(o.maxMeetingSeconds, 7 * 24 * 3600)) return std::nullopt;
    } else if (arg == "--head-timeout") {
      if (!integer(o.headTimeoutSeconds, 1) || !maxIs(o.headTimeoutSeconds, 3600)) return std::nullopt;
    } else if (arg == "--max-connections-per-address") {
      if (!integer(o.maxConnectionsPerAddress, 1)) return std::nullopt;
    } else if (arg == "--max-connections") {
      // Each connection is a file descriptor in one poll set; the cap keeps them well below FD_SETSIZE.
      if (!integer(o.maxConnections, 1) || !maxIs(o.maxConnections, 800)) return std::nullopt;
    } else if (arg == "--trusted-proxy") {
      const auto address = numericAddress(value);
      if (!address) {
        error = "--trusted-proxy wants a numeric IPv4 or IPv6 address: " + std::string(value);
        return std::nullopt;
      }
      o.trustedProxies.push_back(*address);
    } else if (arg == "--workers") {
      if (!integer(o.workers, 2) || !maxIs(o.workers, 512)) return std::nullopt;
    } else if (arg == "--releases") {
      o.releasesDir = std::string(value);
    } else if (arg == "--updates") {
      o.updatesDir = std::string(value);
    } else if (arg == "--download-timeout") {
      if (!integer(o.downloadTimeoutSeconds, 1) || !maxIs(o.downloadTimeoutSeconds, 24 * 3600))
        return std::nullopt;
    } else if (arg == "--delay-ms") {
      if (!integer(o.delayMs, 0)) return std::nullopt;
    } else if (arg == "--fail-chunks") {
      const auto colon = value.find(':');
      std::int64_t status = 0;
      if (colon == std::string_view::npos || !toInt(value.substr(0, colon), o.failChunks, 0) ||
          !toInt(value.substr(colon + 1), status, 100) || status > 599) {
        error = "--fail-chunks wants N:STATUS, e.g. 2:503";
        return std::nullopt;
      }
      o.failChunksStatus = static_cast<int>(status);
    } else if (arg == "--drop-after") {
      if (!integer(o.dropAfterBytes, 0)) return std::nullopt;
    } else if (arg == "--sse-piece") {
      if (!integer(o.ssePieceBytes, 0)) return std::nullopt;
    } else {
      error = std::string("unknown option ") + std::string(arg);
      return std::nullopt;
    }
  }
  if (!haveData) {
    at = count;
    error = "--data DIR is required";
    return std::nullopt;
  }
  return o;
}

}  // namespace

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
  // A config file's options stand where --config does: the command line can set one again after it.
  std::vector<Word> words;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--config") {
      words.push_back({argv[i], ""});
    } else if (i + 1 >= argc) {
      error = "missing value after --config";
      return std::nullopt;
    } else if (!readConfig(argv[++i], words, error)) {
      return std::nullopt;
    }
  }
  std::size_t at = 0;
  std::optional<Options> options = parseWords(words, at, error);
  if (!options && at < words.size()) error = words[at].origin + error;
  return options;
}

}  // namespace vocadra::service
