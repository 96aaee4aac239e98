#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/audio_host.h"

namespace vocadra::audio {

// Whether dictation can fold this device format (16-bit signed or unsigned, 32-bit float). The meeting
// microphone accepts the same three.
bool isCapturableFormat(platform::SampleFormat format);

// A float sample as it goes into a WAV: clamped to full scale, scaled by 32767 and truncated toward zero,
// so -1.0 gives -32767 and nothing gives -32768. NaN gives 0.
std::int16_t toPcm16(float x);

// Dictation: one signed 16-bit sample per group of `channels` interleaved samples (0 channels count as 1),
// appended to `out`. A short last group is still divided by the full channel count. The format must be
// capturable.
void foldToPcm16Mono(const platform::AudioBuffer& buffer, platform::SampleFormat format,
                     std::uint16_t channels, std::vector<std::int16_t>& out);

// The loudness the level meter draws: three times the RMS relative to full scale, capped at 1. 0 for an
// empty block.
double levelOf(std::span<const std::int16_t> samples);

// Meetings: full-scale floats, one per group of `channels` interleaved samples (the mean of the group),
// appended to `out`. The format must be capturable.
void foldToFloatMono(const platform::AudioBuffer& buffer, platform::SampleFormat format,
                     std::uint16_t channels, std::vector<float>& out);

// Whether loopback packets in this mix format carry sound we can decode. 8-bit integer counts as decodable
// although it converts to silence.
bool isDecodableMixFormat(const platform::MixFormat& format);

// One loopback packet as `packet.frames` mono floats appended to `out`: the mean of each frame, zeros for
// a silent packet or a mix format without a conversion. Frames the bytes do not cover are zeros.
void loopbackPacketToMono(const platform::LoopbackPacket& packet, const platform::MixFormat& format,
                          std::vector<float>& out);

}  // namespace vocadra::audio
