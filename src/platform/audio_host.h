#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vocadra::platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", … as error texts name them.
inline const char* sampleFormatName(SampleFormat format) {
  constexpr const char* kNames[] = {"I8", "I16", "I32", "I64", "U8", "U16", "U32", "U64", "F32", "F64"};
  return kNames[static_cast<int>(format)];
}

// A device's default input configuration.
struct InputFormat {
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  SampleFormat format = SampleFormat::F32;
};

// One buffer of interleaved samples in the stream's sample format.
struct AudioBuffer {
  const void* data = nullptr;
  std::size_t samples = 0;  // all channels together
};

// A value or the audio system's error text.
template <typename T>
using AudioResult = std::variant<T, std::string>;

// A running or ready input stream. Destroying it stops capture; no callback runs after the destructor.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivering buffers. Error text on failure.
  virtual std::optional<std::string> start() = 0;
};

using AudioDataCallback = std::function<void(const AudioBuffer&)>;
// Called once when a running stream stops delivering (its device went away, the audio system restarted):
// no data follows, and the caller may open a new stream.
using AudioErrorCallback = std::function<void(const std::string&)>;

// The format in which the loopback of the default playback device delivers its packets.
struct MixFormat {
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;
  bool isFloat = false;
};

// One packet of the loopback: frames of interleaved samples in the mix format, or silence.
struct LoopbackPacket {
  std::vector<std::uint8_t> bytes;
  std::size_t frames = 0;
  bool silent = false;
};

// What the computer plays, captured from the default playback device. Used by one thread.
class LoopbackCapture {
 public:
  virtual ~LoopbackCapture() = default;
  // Opens the default playback device's loopback and reports its mix format.
  virtual AudioResult<MixFormat> open() = 0;
  // Starts capture. Error text on failure.
  virtual std::optional<std::string> start() = 0;
  // The next packet: nothing when none is ready yet (the caller sleeps briefly and asks again), or the
  // error text when capture failed.
  virtual AudioResult<std::optional<LoopbackPacket>> next() = 0;
};

// A capture device: the system's own id for it and its friendly name (empty when it cannot be read).
struct AudioDevice {
  std::string id;
  std::string name;
};

// The system's audio devices (WASAPI on Windows, PulseAudio/PipeWire on Linux). Thread-safe.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The capture devices that offer an input format, in enumeration order (on Linux: sources that are
  // not monitors of a playback device).
  virtual AudioResult<std::vector<AudioDevice>> inputDevices() = 0;
  // The default capture device; nothing when there is none (or no audio system at all).
  virtual std::optional<AudioDevice> defaultInputDevice() = 0;
  // The same, but telling "no such device" (nothing) from "the audio system could not be asked" (its error
  // text: no sound server running, or one that does not answer), which the user fixes in another place.
  virtual AudioResult<std::optional<AudioDevice>> findDefaultInputDevice() { return defaultInputDevice(); }
  virtual AudioResult<InputFormat> defaultInputFormat(const AudioDevice& device) = 0;
  virtual AudioResult<std::unique_ptr<InputStream>> buildInputStream(const AudioDevice& device,
                                                                     const InputFormat& format,
                                                                     AudioDataCallback onData,
                                                                     AudioErrorCallback onError) = 0;
  virtual std::unique_ptr<LoopbackCapture> loopback() = 0;
};

// What the recording commands answer when the audio system itself cannot be reached (no sound server, or
// one that does not answer), as against "no_input_device" for a system without a microphone. Shown to the
// user as it is.
inline constexpr const char* kSoundSystemUnreachable = "Звуковая система недоступна";

std::unique_ptr<AudioHost> makeAudioHost();

}  // namespace vocadra::platform
