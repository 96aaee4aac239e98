#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocadra::core {

inline constexpr const char* kMachineGuidUnavailable = "machine_guid_unavailable";

// The fixed salt appended to the machine identifier; the same in every installation so the hash of a
// computer never changes.
inline constexpr std::string_view kDeviceHashSalt = "vocadra-device-salt-v1!";
static_assert(kDeviceHashSalt.size() == 23);

// Removes characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trimUnicodeWhitespace(std::string_view text);

// SHA-256 of the trimmed identifier followed by the salt, as 64 lowercase hex digits; the fallback text
// when there is no identifier or nothing is left after trimming. Trailing NULs are dropped first, as
// registry strings carry them.
std::string deviceHash(const std::optional<std::string>& machineIdentifier);

}  // namespace vocadra::core
