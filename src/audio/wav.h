#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vocadra::audio {

inline constexpr std::size_t kWavHeaderSize = 44;

// The plain 16-bit PCM header: RIFF/WAVE, a 16-byte "fmt " chunk and the "data" chunk's header, nothing
// else. Fails with a text when the data cannot be described by the 32-bit RIFF sizes.
std::variant<std::array<std::uint8_t, kWavHeaderSize>, std::string> wavHeader(std::uint16_t channels,
                                                                              std::uint32_t sampleRate,
                                                                              std::uint64_t dataBytes);

// A whole file: header, then the interleaved samples little-endian.
std::variant<std::vector<std::uint8_t>, std::string> encodeWav(std::span<const std::int16_t> interleaved,
                                                               std::uint16_t channels,
                                                               std::uint32_t sampleRate);

// Appends samples little-endian, the byte order of every WAV this program writes.
void appendPcm16(std::vector<std::uint8_t>& out, std::span<const std::int16_t> samples);

// The length in seconds of a WAV laid out as wavHeader writes it (the data chunk cut short by the end of
// the bytes counts only what is there); nothing for any other layout.
std::optional<double> wavDurationSec(std::span<const std::uint8_t> wav);

}  // namespace vocadra::audio
