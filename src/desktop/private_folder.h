#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vocadra::desktop {

// Makes sure `folder` is one only this user can enter: created with mode 0700 when missing; an existing one
// is accepted only when it is a real folder (not a link), owned by this user and closed to everyone else.
// The reason when it is not (something placed there by another user must never be used). Windows keeps
// per-user folders private by their own access lists: nothing is checked there.
std::optional<std::string> ensurePrivateFolder(const std::filesystem::path& folder);

}  // namespace vocadra::desktop
