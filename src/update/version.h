#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vocadra::update {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release ("-beta.2") and optional build metadata
// ("+abc"). Ordering follows semantic-versioning precedence: numbers compare as numbers ("1.10.0" is newer
// than "1.9.9"), a pre-release is older than its release, and build metadata does not take part.
struct AppVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> preRelease;  // dot-separated identifiers
  std::string build;

  std::string text() const;  // canonical form, without a leading "v"

  friend std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b);
  friend bool operator==(const AppVersion& a, const AppVersion& b) { return (a <=> b) == 0; }
};

using AppVersionOrError = std::variant<AppVersion, std::string>;

// Release tags often carry a "v" in front ("v1.2.0"); it is accepted and dropped. Surrounding spaces are
// not: a version is a token, not free text.
AppVersionOrError parseAppVersion(std::string_view text);

}  // namespace vocadra::update
