// Audio devices, microphone streams and the loopback of the default playback device over WASAPI (the
// Windows audio session API, shared mode) and the MMDevice endpoint list. The parts live beside this file:
// formats and error texts (wasapi_format), endpoints (wasapi_endpoints), the microphone stream
// (wasapi_capture_stream), the loopback (wasapi_loopback) and the default device's notification
// (wasapi_default_device).
//
// Threads: the callers of the host (any thread; every call makes its own COM objects in its own apartment
// membership, so the host holds no state and needs no lock), one thread per input stream, on which its data
// and error callbacks run, one thread per started loopback, and the audio system's own notification thread,
// which only notes a loopback's new default device and sets its event. Each stream and loopback thread joins
// the multithreaded apartment itself and creates, uses and releases all of its COM objects there, so what the
// caller's thread is (a UI thread in a single-threaded apartment, or no COM at all) never matters.
// Locks: a stream's handshake mutex (only while open/start wait for the thread's answer), a loopback's queue
// mutex (a packet push or pop), a default-device listener's mutex (noting or taking the new id). Callbacks
// run without any lock of ours; they may call the host, but must not destroy their own stream.

#include <mmdeviceapi.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_host.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/wasapi_capture_stream.h"
#include "platform/windows/wasapi_endpoints.h"
#include "platform/windows/wasapi_format.h"
#include "platform/windows/wasapi_loopback.h"

namespace vocadra::platform {
namespace {

using windows::captureDevice;
using windows::ComApartment;
using windows::ComPtr;
using windows::CoTaskMem;
using windows::describe;
using windows::deviceEnumerator;
using windows::endpointId;
using windows::failure;
using windows::friendlyName;
using windows::mixFormatOf;
using windows::sampleFormatOf;

class WasapiAudioHost final : public AudioHost {
 public:
  // Active capture endpoints that can be opened and report a format; one that cannot is of no use for
  // recording, so it is not offered.
  AudioResult<std::vector<AudioDevice>> inputDevices() override {
    ComApartment com;
    if (!com.usable()) return failure("cannot use COM", com.result());
    auto enumerator = deviceEnumerator();
    if (auto* error = std::get_if<std::string>(&enumerator)) return *error;
    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = std::get<ComPtr<IMMDeviceEnumerator>>(enumerator)
                     ->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.put());
    if (FAILED(hr)) return failure("cannot list the capture devices", hr);
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) return failure("cannot list the capture devices", hr);
    std::vector<AudioDevice> devices;
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IMMDevice> device;
      if (FAILED(collection->Item(i, device.put()))) continue;
      std::string id = endpointId(*device.get());
      if (id.empty() || std::holds_alternative<std::string>(mixFormatOf(*device.get(), id))) continue;
      devices.push_back({std::move(id), friendlyName(*device.get())});
    }
    return devices;
  }

  std::optional<AudioDevice> defaultInputDevice() override {
    ComApartment com;
    if (!com.usable()) return std::nullopt;
    auto enumerator = deviceEnumerator();
    if (std::holds_alternative<std::string>(enumerator)) return std::nullopt;
    ComPtr<IMMDevice> device;
    if (FAILED(std::get<ComPtr<IMMDeviceEnumerator>>(enumerator)
                   ->GetDefaultAudioEndpoint(eCapture, eConsole, device.put())))
      return std::nullopt;
    std::string id = endpointId(*device.get());
    if (id.empty()) return std::nullopt;
    return AudioDevice{std::move(id), friendlyName(*device.get())};
  }

  // The engine's mix format: what shared mode delivers without any conversion.
  AudioResult<InputFormat> defaultInputFormat(const AudioDevice& device) override {
    ComApartment com;
    if (!com.usable()) return failure("cannot use COM", com.result());
    auto enumerator = deviceEnumerator();
    if (auto* error = std::get_if<std::string>(&enumerator)) return *error;
    auto found = captureDevice(*std::get<ComPtr<IMMDeviceEnumerator>>(enumerator).get(), device);
    if (auto* error = std::get_if<std::string>(&found)) return *error;
    const std::string what =
        "the capture device " + (device.id.empty() ? std::string("(default)") : device.id);
    auto mix = mixFormatOf(*std::get<ComPtr<IMMDevice>>(found).get(), what);
    if (auto* error = std::get_if<std::string>(&mix)) return *error;
    const WAVEFORMATEX& wave = *std::get<CoTaskMem<WAVEFORMATEX>>(mix).get();
    const auto format = sampleFormatOf(wave);
    if (!format) return "WASAPI: " + what + " mixes in an unknown sample format (" + describe(wave) + ")";
    return InputFormat{wave.nChannels, static_cast<std::uint32_t>(wave.nSamplesPerSec), *format};
  }

  AudioResult<std::unique_ptr<InputStream>> buildInputStream(const AudioDevice& device,
                                                             const InputFormat& format,
                                                             AudioDataCallback onData,
                                                             AudioErrorCallback onError) override {
    return windows::buildCaptureStream(device, format, std::move(onData), std::move(onError));
  }

  std::unique_ptr<LoopbackCapture> loopback() override { return windows::makeLoopback(); }
};

}  // namespace

std::unique_ptr<AudioHost> makeAudioHost() {
  return std::make_unique<WasapiAudioHost>();
}

}  // namespace vocadra::platform
