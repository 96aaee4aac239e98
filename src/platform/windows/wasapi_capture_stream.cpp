#include "platform/windows/wasapi_capture_stream.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/com_ptr.h"
#include "platform/windows/wasapi_endpoints.h"
#include "platform/windows/wasapi_format.h"
#include "platform/windows/wasapi_stream_thread.h"

namespace vocadra::platform::windows {
namespace {

// A microphone stream's buffer. Packets reach the callback once per engine period (10 ms on nearly every
// system, the pace the level meter is drawn at); the rest is slack for a thread that is late once.
constexpr REFERENCE_TIME kInputBuffer = 1'000'000;  // 100 ms in units of 100 ns
// How long a stream thread sleeps without an event before it asks the device anyway. Events stop for good
// when a device is pulled; asking is what then returns AUDCLNT_E_DEVICE_INVALIDATED.
constexpr DWORD kInputWatchdogMs = 200;

class WasapiInputStream final : public InputStream {
 public:
  WasapiInputStream(AudioDevice device, InputFormat format, WireFormat wire, AudioDataCallback onData,
                    AudioErrorCallback onError)
      : device_(std::move(device)),
        format_(format),
        wire_(wire),
        onData_(std::move(onData)),
        onError_(std::move(onError)) {}

  // After this returns no callback of the stream runs any more, whichever thread called it.
  ~WasapiInputStream() override {
    if (stop_) SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }
  WasapiInputStream(const WasapiInputStream&) = delete;
  WasapiInputStream& operator=(const WasapiInputStream&) = delete;

  // Starts the stream's thread and waits until it has set the device up (not yet capturing).
  std::optional<std::string> open() {
    if (!stop_ || !startRequest_ || !audioReady_)
      return failure("cannot create an event", HRESULT_FROM_WIN32(GetLastError()));
    try {
      thread_ = std::thread(&WasapiInputStream::run, this);
    } catch (const std::system_error& e) {
      return std::string("WASAPI: cannot start the capture thread: ") + e.what();
    }
    auto error = setUp_.await();
    if (error) thread_.join();
    return error;
  }

  std::optional<std::string> start() override {
    std::lock_guard lock(startMutex_);
    if (started_) return std::nullopt;
    SetEvent(startRequest_.get());
    auto error = startedAnswer_.await();
    started_ = !error;
    return error;
  }

 private:
  void run() {
    ComApartment com;
    if (!com.usable()) return setUp_.give(failure("cannot use COM on the capture thread", com.result()));
    AudioThreadPriority priority;

    auto enumerator = deviceEnumerator();
    if (auto* error = std::get_if<std::string>(&enumerator)) return setUp_.give(*error);
    auto found = captureDevice(*std::get<ComPtr<IMMDeviceEnumerator>>(enumerator).get(), device_);
    if (auto* error = std::get_if<std::string>(&found)) return setUp_.give(*error);
    auto& device = std::get<ComPtr<IMMDevice>>(found);
    const std::string what =
        "the capture device " + (device_.id.empty() ? std::string("(default)") : device_.id);

    ComPtr<IAudioClient> client;
    HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.putVoid());
    if (FAILED(hr)) return setUp_.give(failure("cannot open " + what, hr));
    CoTaskMem<WAVEFORMATEX> mix;
    hr = client->GetMixFormat(mix.put());
    if (FAILED(hr) || !mix)
      return setUp_.give(failure("cannot read the format of " + what, FAILED(hr) ? hr : E_POINTER));

    // The engine mixes in its own format; anything else is converted for us on the way, which shared mode
    // only does when asked to.
    WAVEFORMATEXTENSIBLE wanted = waveFormat(format_, wire_, *mix.get());
    const bool asMixed = sameAsMix(format_, wire_, *mix.get());
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;
    if (!asMixed) flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    const WAVEFORMATEX* format = asMixed ? mix.get() : &wanted.Format;
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kInputBuffer, 0, format, nullptr);
    if (FAILED(hr)) {
      return setUp_.give("WASAPI cannot record " + std::to_string(format_.channels) + " channels at " +
                         std::to_string(format_.sampleRate) + " Hz as " + sampleFormatName(format_.format) +
                         " samples from " + what + " (it mixes " + std::to_string(mix->nChannels) +
                         " channels at " + std::to_string(mix->nSamplesPerSec) + " Hz, " +
                         describe(*mix.get()) + "): " + hresultText(hr));
    }
    frameBytes_ = format->nBlockAlign;
    hr = client->SetEventHandle(audioReady_.get());
    if (FAILED(hr)) return setUp_.give(failure("cannot wait for audio from " + what, hr));
    ComPtr<IAudioCaptureClient> capture;
    hr = client->GetService(__uuidof(IAudioCaptureClient), capture.putVoid());
    if (FAILED(hr)) return setUp_.give(failure("cannot capture from " + what, hr));
    setUp_.give(std::nullopt);

    // Until start() or the destructor.
    for (;;) {
      const HANDLE waits[] = {stop_.get(), startRequest_.get()};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
      hr = client->Start();
      if (SUCCEEDED(hr)) break;
      startedAnswer_.give(failure("cannot start capturing from " + what, hr));
    }
    startedAnswer_.give(std::nullopt);

    for (;;) {
      const HANDLE waits[] = {stop_.get(), audioReady_.get()};
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, kInputWatchdogMs);
      if (woke == WAIT_OBJECT_0) break;
      hr = drain(*capture.get());
      if (FAILED(hr)) {
        // Reported once; the stream then stays quiet until it is destroyed, as a dictation must not carry on
        // with some other microphone.
        if (onError_) onError_(failure("capturing from " + what + " stopped", hr));
        WaitForSingleObject(stop_.get(), INFINITE);
        break;
      }
    }
    client->Stop();
  }

  HRESULT drain(IAudioCaptureClient& capture) {
    return drainCapture(
        capture, [this](const BYTE* data, UINT32 frames, bool silent) { deliver(data, frames, silent); });
  }

  void deliver(const BYTE* data, UINT32 frames, bool silent) {
    const std::size_t bytes = std::size_t{frames} * frameBytes_;
    // A silent packet may point at anything; it still took its time, so it goes on as true silence (the
    // middle of the range for unsigned samples, which the flip below takes care of for the wider ones).
    if (silent || wire_.flipSign) {
      scratch_.resize(bytes);
      if (silent)
        std::memset(scratch_.data(), wire_.bits == 8 ? 0x80 : 0, bytes);
      else
        std::memcpy(scratch_.data(), data, bytes);
      if (wire_.flipSign) {
        if (wire_.bits == 8) flipTopBit<std::uint8_t>(scratch_.data(), bytes);
        if (wire_.bits == 16) flipTopBit<std::uint16_t>(scratch_.data(), bytes / 2);
        if (wire_.bits == 32) flipTopBit<std::uint32_t>(scratch_.data(), bytes / 4);
      }
      data = scratch_.data();
    }
    if (onData_) onData_(AudioBuffer{data, std::size_t{frames} * format_.channels});
  }

  const AudioDevice device_;
  const InputFormat format_;
  const WireFormat wire_;
  AudioDataCallback onData_;
  AudioErrorCallback onError_;
  std::size_t frameBytes_ = 0;
  std::vector<std::uint8_t> scratch_;

  UniqueHandle stop_ = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle startRequest_ = autoResetEvent();
  UniqueHandle audioReady_ = autoResetEvent();
  Answer setUp_;
  Answer startedAnswer_;
  std::mutex startMutex_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace

AudioResult<std::unique_ptr<InputStream>> buildCaptureStream(const AudioDevice& device,
                                                             const InputFormat& format,
                                                             AudioDataCallback onData,
                                                             AudioErrorCallback onError) {
  const auto wire = wireFormatFor(format.format);
  if (!wire) return std::string("WASAPI cannot record ") + sampleFormatName(format.format) + " samples";
  if (format.channels == 0 || format.sampleRate == 0 ||
      std::uint64_t{format.channels} * wire->bits / 8 > 0xFFFF) {
    return "WASAPI cannot record " + std::to_string(format.channels) + " channels at " +
           std::to_string(format.sampleRate) + " Hz";
  }
  auto stream =
      std::make_unique<WasapiInputStream>(device, format, *wire, std::move(onData), std::move(onError));
  if (auto error = stream->open()) return *error;
  return std::unique_ptr<InputStream>(std::move(stream));
}

}  // namespace vocadra::platform::windows
