#pragma once

#include <filesystem>
#include <span>
#include <system_error>

namespace vocadra::core {

// Writes `bytes` under `target` so that the name holds either the previous file or the complete new one,
// never a partial one: the data goes to a temporary file in the same folder (".save-….tmp", a name that
// starts with "." and so is never one of the program's own files), reaches the disk, and is renamed over
// the target. A link or file already under the name is replaced, not written through. The folder must
// exist. `mode` is the new file's permission bits (before the umask). An empty code on success.
std::error_code replaceFileAtomically(const std::filesystem::path& target, std::span<const char> bytes,
                                      unsigned mode);

}  // namespace vocadra::core
