#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocadra::desktop {

// The scheme, host and port of an http(s) URL, lower-cased, with the scheme's default port filled in.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  int port = 0;

  bool operator==(const UrlOrigin&) const = default;
};

// Nothing for anything but an absolute http or https URL with a host (user info is refused: it hides the
// real host from whoever reads the URL).
std::optional<UrlOrigin> urlOrigin(std::string_view url);

// True when the URL lies under one of the origins: same scheme, host and port exactly.
bool withinOrigins(std::string_view url, const std::vector<std::string>& origins);

}  // namespace vocadra::desktop
