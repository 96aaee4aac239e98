#include "desktop/deep_link_args.h"

#include <string_view>

namespace vocadra::desktop {

std::vector<std::string> deepLinkArguments(const std::vector<std::string>& arguments) {
  constexpr std::string_view kPrefix = "vocadra://";
  std::vector<std::string> links;
  for (const std::string& argument : arguments)
    if (argument.size() >= 10 && std::string_view(argument).substr(0, kPrefix.size()) == kPrefix)
      links.push_back(argument);
  return links;
}

}  // namespace vocadra::desktop
