#pragma once

// What WASAPI's formats and codes mean here: the kind of samples a WAVE format holds, the sample format a
// device mixes in, the wire format a requested sample format travels in and the format asked for to get it,
// and a text for every HRESULT a user can meet.
#include <audioclient.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/audio_host.h"

namespace vocadra::platform::windows {

// The audio codes have no text in the system's message table, so the ones a user can meet are named here.
std::string hresultText(HRESULT hr);
// "WASAPI: <what>: <the code's text>".
std::string failure(const std::string& what, HRESULT hr);

struct SampleKind {
  bool isFloat = false;
  bool isPcm = false;
  unsigned bits = 0;  // the container's width
};

SampleKind kindOf(const WAVEFORMATEX& format);

// The sample format a device's mix format delivers. Integer samples narrower than 16 bits are unsigned in
// WAVE formats, wider ones signed; 24-in-32 containers read as 32-bit integers.
std::optional<SampleFormat> sampleFormatOf(const WAVEFORMATEX& format);

std::string describe(const WAVEFORMATEX& format);

// How a requested sample format travels from the audio engine. WAVE formats have no signed 8-bit and no
// unsigned 16/32-bit samples; those arrive in the sibling format and get their top bit flipped, which is
// exact.
struct WireFormat {
  bool isFloat = false;
  unsigned bits = 0;
  bool flipSign = false;
};

std::optional<WireFormat> wireFormatFor(SampleFormat format);

// What to ask the engine for so that `format` arrives as `wire`, in the device's own speaker layout when the
// channel count is its own.
WAVEFORMATEXTENSIBLE waveFormat(const InputFormat& format, const WireFormat& wire, const WAVEFORMATEX& mix);
// True when the engine's mix format already is what was asked for, so nothing needs converting.
bool sameAsMix(const InputFormat& format, const WireFormat& wire, const WAVEFORMATEX& mix);

template <typename T>
void flipTopBit(std::uint8_t* bytes, std::size_t count) {
  constexpr T kTop = T(1) << (sizeof(T) * 8 - 1);
  for (std::size_t i = 0; i < count; ++i) {
    T value;
    std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));
    value ^= kTop;
    std::memcpy(bytes + i * sizeof(T), &value, sizeof(T));
  }
}

}  // namespace vocadra::platform::windows
