#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vocadra::desktop {

// A mailto: address as it may go to the mail program: the recipients and the usual fields (subject, body,
// cc, bcc) stay; anything else a page put there ("attach=/home/…/secret") is dropped.
std::string mailtoWithUsualFieldsOnly(std::string_view url);

// Whether `path` is `folder` or lies inside it once links and ".." are resolved; a path that does not exist
// is judged by what exists of it.
bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace vocadra::desktop
