#include "desktop/opener_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace vocadra::desktop {
namespace {

bool isUsualField(std::string_view field) {
  std::string name(field.substr(0, field.find('=')));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::array<std::string_view, 4> kUsual = {"subject", "body", "cc", "bcc"};
  return std::find(kUsual.begin(), kUsual.end(), name) != kUsual.end();
}

}  // namespace

std::string mailtoWithUsualFieldsOnly(std::string_view url) {
  const auto question = url.find('?');
  std::string out(url.substr(0, question));
  if (question == std::string_view::npos) return out;
  char separator = '?';
  std::string_view rest = url.substr(question + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view field = rest.substr(0, amp);
    if (!field.empty() && isUsualField(field)) {
      out += separator;
      out += field;
      separator = '&';
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::error_code ec;
  const auto real = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  const auto root = std::filesystem::weakly_canonical(folder, ec);
  if (ec || root.empty()) return false;
  auto p = real.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == real.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace vocadra::desktop
