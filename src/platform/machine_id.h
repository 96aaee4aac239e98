#pragma once

#include <optional>
#include <string>

namespace vocadra::platform {

// The computer's stable identifier as UTF-8 text, exactly as stored (not trimmed), or nothing when it
// cannot be read. Windows: MachineGuid in the 64-bit registry view; Linux: the machine-id file.
std::optional<std::string> readMachineIdentifier();

}  // namespace vocadra::platform
