#include "update/version.h"

#include <algorithm>
#include <limits>

namespace vocadra::update {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isIdentifierChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool isNumeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isDigit);
}

// A numeric part: digits only, no leading zero (so "1.02.0" is not quietly read as "1.2.0").
bool parseNumber(std::string_view s, std::uint64_t& out) {
  if (!isNumeric(s) || (s.size() > 1 && s[0] == '0')) return false;
  out = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    out = out * 10 + digit;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool validIdentifiers(const std::vector<std::string_view>& ids, bool noLeadingZeros) {
  return std::all_of(ids.begin(), ids.end(), [&](std::string_view id) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), isIdentifierChar)) return false;
    return !(noLeadingZeros && isNumeric(id) && id.size() > 1 && id[0] == '0');
  });
}

// Pre-release identifiers: numeric ones compare as numbers and below any alphanumeric one, others by
// their bytes; a longer list wins when all shared identifiers are equal.
std::strong_ordering compareIdentifier(const std::string& a, const std::string& b) {
  const bool an = isNumeric(a);
  const bool bn = isNumeric(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string AppVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < preRelease.size(); ++i) out += (i == 0 ? "-" : ".") + preRelease[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.preRelease.empty() || b.preRelease.empty())
    return a.preRelease.empty() <=> b.preRelease.empty();  // the release ranks above its pre-releases
  const std::size_t shared = std::min(a.preRelease.size(), b.preRelease.size());
  for (std::size_t i = 0; i < shared; ++i)
    if (auto c = compareIdentifier(a.preRelease[i], b.preRelease[i]); c != 0) return c;
  return a.preRelease.size() <=> b.preRelease.size();
}

AppVersionOrError parseAppVersion(std::string_view text) {
  const std::string quoted = "invalid version \"" + std::string(text) + "\"";
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == 'v' || rest[0] == 'V')) rest.remove_prefix(1);

  AppVersion version;
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (!validIdentifiers(split(build, '.'), false)) return quoted + ": malformed build metadata";
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    const auto ids = split(rest.substr(dash + 1), '.');
    if (!validIdentifiers(ids, true)) return quoted + ": malformed pre-release";
    for (std::string_view id : ids) version.preRelease.emplace_back(id);
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !parseNumber(core[0], version.major) || !parseNumber(core[1], version.minor) ||
      !parseNumber(core[2], version.patch))
    return quoted + ": expected MAJOR.MINOR.PATCH";
  return version;
}

}  // namespace vocadra::update
