#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vocadra::platform {

// The program file of this process, or nothing when the system does not say.
std::optional<std::filesystem::path> runningExecutable();

// Puts `bytes` in place of the program file at `target` so that the name always holds either the old
// program or the complete new one. The running process keeps its own copy until it restarts. Returns the
// text of why it could not; the old program is then left untouched.
std::optional<std::string> installUpdate(std::string_view bytes, const std::filesystem::path& target);

}  // namespace vocadra::platform
