#include "http/request_head.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vocadra::service {
namespace {

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
  });
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// METHOD SP target SP HTTP/1.x, the target of visible characters (raw UTF-8 is let through, as httplib does).
bool requestLine(std::string_view line, RequestHead& out) {
  const auto first = line.find(' ');
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!isToken(method) || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0")) return false;
  if (!std::all_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; }))
    return false;
  out.method = std::string(method);
  return true;
}

}  // namespace

bool methodReadsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

std::optional<std::string> numericAddress(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string spelled(text);
  char out[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (inet_pton(AF_INET, spelled.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, out, sizeof out);
  in6_addr v6{};
  if (inet_pton(AF_INET6, spelled.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], 4);
    return inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  return inet_ntop(AF_INET6, &v6, out, sizeof out);
}

std::optional<RequestHead> parseRequestHead(std::string_view head) {
  if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") return std::nullopt;
  RequestHead out;
  bool haveLength = false;
  bool haveCoding = false;
  bool first = true;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    // Every control character but HT is refused, a CR or LF alone among them.
    if (std::any_of(line.begin(), line.end(), [](char ch) {
          const auto c = static_cast<unsigned char>(ch);
          return (c < 0x20 && c != '\t') || c == 0x7F;
        }))
      return std::nullopt;
    if (first) {
      if (!requestLine(line, out)) return std::nullopt;
      first = false;
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (sameName(name, "Content-Length")) {
      std::uint64_t length = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
      if (haveLength && length != out.contentLength) return std::nullopt;
      haveLength = true;
      out.contentLength = length;
    } else if (sameName(name, "Transfer-Encoding")) {
      if (haveCoding || !sameName(value, "chunked")) return std::nullopt;
      haveCoding = true;
      out.chunked = true;
    } else if (sameName(name, "Expect")) {
      out.expectContinue = out.expectContinue || value == "100-continue";  // compared as httplib does
    } else if (sameName(name, "X-Forwarded-For")) {
      const auto comma = value.rfind(',');
      out.forwardedFor =
          std::string(trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1)));
    }
  }
  if (first || at != head.size() || (haveLength && haveCoding)) return std::nullopt;
  return out;
}

}  // namespace vocadra::service
