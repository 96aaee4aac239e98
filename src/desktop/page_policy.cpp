#include "desktop/page_policy.h"

#include <algorithm>
#include <cctype>

namespace vocadra::desktop {
namespace {

// Position just after the opening <head ...> tag, or npos.
std::size_t afterHeadTag(std::string_view html) {
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    if (i + 5 > html.size()) break;
    std::string tag(html.substr(i + 1, 4));
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
    const char next = i + 5 < html.size() ? html[i + 5] : '\0';
    if (tag == "head" && (next == '>' || std::isspace(static_cast<unsigned char>(next)))) {
      const std::size_t close = html.find('>', i);
      return close == std::string_view::npos ? close : close + 1;
    }
  }
  return std::string_view::npos;
}

std::string escapeAttribute(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string withContentSecurityPolicy(std::string_view html, std::string_view policy) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escapeAttribute(policy) + "\">";
  std::size_t at = afterHeadTag(html);
  if (at == std::string_view::npos) return meta + std::string(html);
  std::string out;
  out.reserve(html.size() + meta.size());
  out.append(html.substr(0, at)).append(meta).append(html.substr(at));
  return out;
}

}  // namespace vocadra::desktop
