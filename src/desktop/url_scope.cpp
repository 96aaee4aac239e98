#include "desktop/url_scope.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vocadra::desktop {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<UrlOrigin> urlOrigin(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  UrlOrigin origin;
  origin.scheme = lower(url.substr(0, schemeEnd));
  if (origin.scheme == "http")
    origin.port = 80;
  else if (origin.scheme == "https")
    origin.port = 443;
  else
    return std::nullopt;

  std::string_view rest = url.substr(schemeEnd + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (authority.find_first_of(" \t\r\n\\") != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {  // an IPv6 literal
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value <= 0 || value > 65535)
      return std::nullopt;
    origin.port = value;
  }
  origin.host = lower(host);
  return origin;
}

bool withinOrigins(std::string_view url, const std::vector<std::string>& origins) {
  const auto target = urlOrigin(url);
  if (!target) return false;
  return std::any_of(origins.begin(), origins.end(), [&](const std::string& allowed) {
    const auto origin = urlOrigin(allowed);
    return origin && *origin == *target;
  });
}

}  // namespace vocadra::desktop
