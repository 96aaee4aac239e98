#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vocadra::core {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string toLowerHex(const std::array<std::uint8_t, 32>& digest);

}  // namespace vocadra::core
