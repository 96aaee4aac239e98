// Audio devices, microphone streams and the loopback of the default playback device over WASAPI (the
// Windows audio session API, shared mode) and the MMDevice endpoint list.
//
// Threads: the callers of the host (any thread; every call makes its own COM objects in its own apartment
// membership, so the host holds no state and needs no lock), one thread per input stream, on which its data
// and error callbacks run, and one thread per started loopback. Each stream and loopback thread joins the
// multithreaded apartment itself and creates, uses and releases all of its COM objects there, so what the
// caller's thread is (a UI thread in a single-threaded apartment, or no COM at all) never matters.
// Locks: a stream's handshake mutex (only while open/start wait for the thread's answer), a loopback's queue
// mutex (a packet push or pop). Callbacks run without any lock of ours; they may call the host, but must
// not destroy their own stream.

#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio_host.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform {
namespace {

using windows::ComApartment;
using windows::ComPtr;
using windows::CoTaskMem;
using windows::PropVariant;
using windows::UniqueHandle;

// A microphone stream's buffer. Packets reach the callback once per engine period (10 ms on nearly every
// system, the pace the level meter is drawn at); the rest is slack for a thread that is late once.
constexpr REFERENCE_TIME kInputBuffer = 1'000'000;  // 100 ms in units of 100 ns
// The loopback's buffer, as the meeting recorder has always used it.
constexpr REFERENCE_TIME kLoopbackBuffer = 2'000'000;  // 200 ms
// How long a stream thread sleeps without an event before it asks the device anyway. Events stop for good
// when a device is pulled; asking is what then returns AUDCLNT_E_DEVICE_INVALIDATED.
constexpr DWORD kInputWatchdogMs = 200;
// Event-driven loopback is only signalled on recent Windows versions; before that the silence stream's
// events (or this bound) pace the loop.
constexpr DWORD kLoopbackPollMs = 10;
// What the loopback keeps for next() before it drops the oldest audio; the recorder asks every few
// milliseconds, so this only matters when its thread stalls.
constexpr unsigned kLoopbackBacklogSeconds = 2;
// How often the loopback looks whether the default playback device is still the one it captures.
constexpr ULONGLONG kDefaultCheckMs = 500;

// KSDATAFORMAT_SUBTYPE_PCM and KSDATAFORMAT_SUBTYPE_IEEE_FLOAT; both differ only in their first field.
constexpr GUID kSubtypePcm{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubtypeFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// PKEY_Device_FriendlyName.
constexpr PROPERTYKEY kFriendlyName{
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// ---- error texts ----

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The audio codes have no text in the system's message table, so the ones a user can meet are named here.
std::string hresultText(HRESULT hr) {
  struct Known {
    HRESULT code;
    const char* name;
    const char* text;
  };
  static const Known kKnown[] = {
      {AUDCLNT_E_DEVICE_INVALIDATED, "AUDCLNT_E_DEVICE_INVALIDATED", "the device went away"},
      {AUDCLNT_E_DEVICE_IN_USE, "AUDCLNT_E_DEVICE_IN_USE", "another program holds the device exclusively"},
      {AUDCLNT_E_UNSUPPORTED_FORMAT, "AUDCLNT_E_UNSUPPORTED_FORMAT", "the device does not take this format"},
      {AUDCLNT_E_WRONG_ENDPOINT_TYPE, "AUDCLNT_E_WRONG_ENDPOINT_TYPE",
       "the device is not of the kind this needs"},
      {AUDCLNT_E_SERVICE_NOT_RUNNING, "AUDCLNT_E_SERVICE_NOT_RUNNING",
       "the Windows audio service is not running"},
      {AUDCLNT_E_ENDPOINT_CREATE_FAILED, "AUDCLNT_E_ENDPOINT_CREATE_FAILED",
       "the audio system could not set up the device"},
      {AUDCLNT_E_RESOURCES_INVALIDATED, "AUDCLNT_E_RESOURCES_INVALIDATED",
       "the audio system took the stream's resources back"},
      {AUDCLNT_E_CPUUSAGE_EXCEEDED, "AUDCLNT_E_CPUUSAGE_EXCEEDED",
       "the audio system ran out of processor time"},
      {AUDCLNT_E_BUFFER_SIZE_ERROR, "AUDCLNT_E_BUFFER_SIZE_ERROR", "the device refused the buffer size"},
      {AUDCLNT_E_INVALID_STREAM_FLAG, "AUDCLNT_E_INVALID_STREAM_FLAG",
       "the device refused the stream's flags"},
      {AUDCLNT_E_NOT_INITIALIZED, "AUDCLNT_E_NOT_INITIALIZED", "the stream is not set up"},
      {HRESULT_FROM_WIN32(ERROR_NOT_FOUND), "E_NOTFOUND", "no such device"},
      {E_ACCESSDENIED, "E_ACCESSDENIED", "access is denied"},
  };
  for (const auto& known : kKnown) {
    if (known.code == hr) return std::string(known.text) + " (" + known.name + ", " + hex(hr) + ")";
  }
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length ? windows::utf8FromWide(std::wstring_view(buffer, length)) : "";
  LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "error " + hex(hr) : text + " (" + hex(hr) + ")";
}

std::string failure(const std::string& what, HRESULT hr) {
  return "WASAPI: " + what + ": " + hresultText(hr);
}

// ---- formats ----

struct SampleKind {
  bool isFloat = false;
  bool isPcm = false;
  unsigned bits = 0;  // the container's width
};

SampleKind kindOf(const WAVEFORMATEX& format) {
  SampleKind kind;
  kind.bits = format.wBitsPerSample;
  if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) kind.isFloat = true;
  if (format.wFormatTag == WAVE_FORMAT_PCM) kind.isPcm = true;
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    kind.isFloat = extensible.SubFormat.Data1 == kSubtypeFloat.Data1;
    kind.isPcm = extensible.SubFormat.Data1 == kSubtypePcm.Data1;
  }
  return kind;
}

// The sample format a device's mix format delivers. Integer samples narrower than 16 bits are unsigned in
// WAVE formats, wider ones signed; 24-in-32 containers read as 32-bit integers.
std::optional<SampleFormat> sampleFormatOf(const WAVEFORMATEX& format) {
  const SampleKind kind = kindOf(format);
  if (kind.isFloat && kind.bits == 32) return SampleFormat::F32;
  if (kind.isFloat && kind.bits == 64) return SampleFormat::F64;
  if (kind.isPcm && kind.bits == 8) return SampleFormat::U8;
  if (kind.isPcm && kind.bits == 16) return SampleFormat::I16;
  if (kind.isPcm && kind.bits == 32) return SampleFormat::I32;
  if (kind.isPcm && kind.bits == 64) return SampleFormat::I64;
  return std::nullopt;
}

std::string describe(const WAVEFORMATEX& format) {
  const SampleKind kind = kindOf(format);
  return std::to_string(format.wBitsPerSample) + "-bit " +
         (kind.isFloat ? "float"
          : kind.isPcm ? "integer"
                       : "format " + std::to_string(format.wFormatTag));
}

// How a requested sample format travels from the audio engine. WAVE formats have no signed 8-bit and no
// unsigned 16/32-bit samples; those arrive in the sibling format and get their top bit flipped, which is
// exact.
struct WireFormat {
  bool isFloat = false;
  unsigned bits = 0;
  bool flipSign = false;
};

std::optional<WireFormat> wireFormatFor(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return WireFormat{false, 8, false};
    case SampleFormat::I8:
      return WireFormat{false, 8, true};
    case SampleFormat::I16:
      return WireFormat{false, 16, false};
    case SampleFormat::U16:
      return WireFormat{false, 16, true};
    case SampleFormat::I32:
      return WireFormat{false, 32, false};
    case SampleFormat::U32:
      return WireFormat{false, 32, true};
    case SampleFormat::F32:
      return WireFormat{true, 32, false};
    case SampleFormat::F64:
      return WireFormat{true, 64, false};
    default:
      return std::nullopt;
  }
}

DWORD standardChannelMask(unsigned channels) {
  switch (channels) {
    case 1:
      return SPEAKER_FRONT_CENTER;
    case 2:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    case 4:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 6:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
             SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 8:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
             SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    default:
      return 0;
  }
}

WAVEFORMATEXTENSIBLE waveFormat(const InputFormat& format, const WireFormat& wire, const WAVEFORMATEX& mix) {
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = format.channels;
  wave.Format.nSamplesPerSec = format.sampleRate;
  wave.Format.wBitsPerSample = static_cast<WORD>(wire.bits);
  wave.Format.nBlockAlign = static_cast<WORD>(format.channels * wire.bits / 8);
  wave.Format.nAvgBytesPerSec = format.sampleRate * wave.Format.nBlockAlign;
  wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  wave.Samples.wValidBitsPerSample = static_cast<WORD>(wire.bits);
  // The device's own speaker layout when the channel count is its own, so nothing gets remixed.
  wave.dwChannelMask = standardChannelMask(format.channels);
  if (mix.wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix.cbSize >= 22 && mix.nChannels == format.channels)
    wave.dwChannelMask = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(mix).dwChannelMask;
  wave.SubFormat = wire.isFloat ? kSubtypeFloat : kSubtypePcm;
  return wave;
}

bool sameAsMix(const InputFormat& format, const WireFormat& wire, const WAVEFORMATEX& mix) {
  const SampleKind kind = kindOf(mix);
  return mix.nChannels == format.channels && mix.nSamplesPerSec == format.sampleRate &&
         kind.isFloat == wire.isFloat && (kind.isFloat || kind.isPcm) && kind.bits == wire.bits;
}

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

// ---- endpoints ----

AudioResult<ComPtr<IMMDeviceEnumerator>> deviceEnumerator() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), enumerator.putVoid());
  if (FAILED(hr)) return failure("the audio device list is unavailable", hr);
  return enumerator;
}

std::string endpointId(IMMDevice& device) {
  CoTaskMem<wchar_t> id;
  if (FAILED(device.GetId(id.put())) || !id) return {};
  return windows::utf8FromWide(id.get());
}

std::string friendlyName(IMMDevice& device) {
  ComPtr<IPropertyStore> store;
  if (FAILED(device.OpenPropertyStore(STGM_READ, store.put()))) return {};
  PropVariant name;
  if (FAILED(store->GetValue(kFriendlyName, name.put())) || name.get().vt != VT_LPWSTR || !name.get().pwszVal)
    return {};
  return windows::utf8FromWide(name.get().pwszVal);
}

AudioResult<CoTaskMem<WAVEFORMATEX>> mixFormatOf(IMMDevice& device, const std::string& what) {
  ComPtr<IAudioClient> client;
  HRESULT hr = device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.putVoid());
  if (FAILED(hr)) return failure("cannot open " + what, hr);
  CoTaskMem<WAVEFORMATEX> mix;
  hr = client->GetMixFormat(mix.put());
  if (FAILED(hr) || !mix) return failure("cannot read the format of " + what, FAILED(hr) ? hr : E_POINTER);
  return mix;
}

// A capture endpoint by its id, or the default one for an empty id.
AudioResult<ComPtr<IMMDevice>> captureDevice(IMMDeviceEnumerator& enumerator, const AudioDevice& wanted) {
  ComPtr<IMMDevice> device;
  if (wanted.id.empty()) {
    const HRESULT hr = enumerator.GetDefaultAudioEndpoint(eCapture, eConsole, device.put());
    if (FAILED(hr)) return failure("there is no default capture device", hr);
    return device;
  }
  const std::wstring id = windows::wideFromUtf8(wanted.id);
  HRESULT hr = enumerator.GetDevice(id.c_str(), device.put());
  if (FAILED(hr)) return failure("no capture device " + wanted.id, hr);
  ComPtr<IMMEndpoint> endpoint;
  EDataFlow flow = eAll;
  hr = device->QueryInterface(__uuidof(IMMEndpoint), endpoint.putVoid());
  if (SUCCEEDED(hr)) hr = endpoint->GetDataFlow(&flow);
  if (FAILED(hr)) return failure("cannot tell what kind of device " + wanted.id + " is", hr);
  if (flow != eCapture) return "WASAPI: " + wanted.id + " is a playback device, not a capture device";
  DWORD state = 0;
  hr = device->GetState(&state);
  if (FAILED(hr)) return failure("cannot read the state of " + wanted.id, hr);
  if (state != DEVICE_STATE_ACTIVE)
    return "WASAPI: the capture device " + wanted.id + " is disabled, unplugged or missing";
  return device;
}

// ---- the thread side of a request and its answer ----

// One question from a caller's thread to a stream thread at a time, answered with an error text or nothing.
class Answer {
 public:
  void give(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    given_ = true;
    changed_.notify_all();
  }
  std::optional<std::string> await() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return given_; });
    given_ = false;
    return std::exchange(error_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool given_ = false;
  std::optional<std::string> error_;
};

// The multimedia class scheduler's "Audio" task for the calling thread, so capture keeps its pace on a busy
// machine. Without it the thread still works, only less punctually.
class AudioThreadPriority {
 public:
  AudioThreadPriority() {
    DWORD task = 0;
    handle_ = AvSetMmThreadCharacteristicsW(L"Audio", &task);
  }
  ~AudioThreadPriority() {
    if (handle_) AvRevertMmThreadCharacteristics(handle_);
  }
  AudioThreadPriority(const AudioThreadPriority&) = delete;
  AudioThreadPriority& operator=(const AudioThreadPriority&) = delete;

 private:
  HANDLE handle_ = nullptr;
};

UniqueHandle autoResetEvent() {
  return UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

// ---- microphone stream ----

// Hands every packet the capture client holds to `take(data, frames, silent)` and releases it, until the
// client has nothing more or fails.
template <typename Take>
HRESULT drainCapture(IAudioCaptureClient& capture, Take take) {
  for (;;) {
    UINT32 waiting = 0;
    HRESULT hr = capture.GetNextPacketSize(&waiting);
    if (FAILED(hr)) return hr;
    if (waiting == 0) return S_OK;
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    hr = capture.GetBuffer(&data, &frames, &flags, nullptr, nullptr);
    if (hr == AUDCLNT_S_BUFFER_EMPTY) return S_OK;
    if (FAILED(hr)) return hr;
    if (frames > 0) take(data, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
    hr = capture.ReleaseBuffer(frames);
    if (FAILED(hr)) return hr;
  }
}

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

  UniqueHandle stop_ = windows::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle startRequest_ = autoResetEvent();
  UniqueHandle audioReady_ = autoResetEvent();
  Answer setUp_;
  Answer startedAnswer_;
  std::mutex startMutex_;
  bool started_ = false;
  std::thread thread_;
};

// ---- loopback of the default playback device ----

// A stream of silence on the playback device. The audio engine only runs the loopback while some stream
// plays; with nothing playing the loopback would deliver nothing at all, and the call's system side would
// come out shorter than its microphone side and out of step with it. Playing silence keeps the engine, and
// so the loopback, running at the device's pace: quiet stretches then arrive as silent packets.
class SilenceStream {
 public:
  HRESULT open(IMMDevice& device, const WAVEFORMATEX& mix, HANDLE event) {
    HRESULT hr = device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.putVoid());
    if (SUCCEEDED(hr))
      hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED,
                               AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                               kLoopbackBuffer, 0, &mix, nullptr);
    if (SUCCEEDED(hr)) hr = client_->SetEventHandle(event);
    if (SUCCEEDED(hr)) hr = client_->GetBufferSize(&bufferFrames_);
    if (SUCCEEDED(hr)) hr = client_->GetService(__uuidof(IAudioRenderClient), render_.putVoid());
    if (SUCCEEDED(hr)) hr = topUp();
    if (SUCCEEDED(hr)) hr = client_->Start();
    if (FAILED(hr)) close();
    return hr;
  }

  // Fills whatever the device has played since the last call with silence.
  HRESULT topUp() {
    UINT32 padding = 0;
    HRESULT hr = client_->GetCurrentPadding(&padding);
    if (FAILED(hr) || padding >= bufferFrames_) return hr;
    const UINT32 free = bufferFrames_ - padding;
    BYTE* data = nullptr;
    hr = render_->GetBuffer(free, &data);
    if (FAILED(hr)) return hr;
    return render_->ReleaseBuffer(free, AUDCLNT_BUFFERFLAGS_SILENT);
  }

  void close() {
    if (client_) client_->Stop();
    render_.reset();
    client_.reset();
  }

  bool running() const { return static_cast<bool>(render_); }

 private:
  ComPtr<IAudioClient> client_;
  ComPtr<IAudioRenderClient> render_;
  UINT32 bufferFrames_ = 0;
};

class WasapiLoopback final : public LoopbackCapture {
 public:
  ~WasapiLoopback() override {
    if (stop_) SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }

  AudioResult<MixFormat> open() override {
    if (mix_) return *mix_;
    if (openError_) return *openError_;
    if (!stop_ || !startRequest_ || !captureReady_ || !renderReady_)
      return failure("cannot create an event", HRESULT_FROM_WIN32(GetLastError()));
    try {
      thread_ = std::thread(&WasapiLoopback::run, this);
    } catch (const std::system_error& e) {
      return std::string("WASAPI: cannot start the loopback thread: ") + e.what();
    }
    if (auto error = opened_.await()) {
      thread_.join();
      openError_ = *error;
      return *error;
    }
    return *mix_;
  }

  std::optional<std::string> start() override {
    if (!mix_) return std::string("WASAPI: the loopback is not open");
    if (started_) return std::nullopt;
    if (startError_) return startError_;
    SetEvent(startRequest_.get());
    startError_ = startedAnswer_.await();
    started_ = !startError_;
    return startError_;
  }

  AudioResult<std::optional<LoopbackPacket>> next() override {
    if (!started_) return std::string("WASAPI: the loopback is not started");
    std::lock_guard lock(queueMutex_);
    // What arrived before a failure is still handed out; the failure comes after it.
    if (!queue_.empty()) {
      LoopbackPacket packet = std::move(queue_.front());
      queue_.pop_front();
      queuedFrames_ -= packet.frames;
      return std::optional<LoopbackPacket>{std::move(packet)};
    }
    if (failure_) return *failure_;
    return std::optional<LoopbackPacket>{};
  }

 private:
  void run() {
    ComApartment com;
    if (!com.usable()) return opened_.give(failure("cannot use COM on the loopback thread", com.result()));
    AudioThreadPriority priority;

    auto enumerator = deviceEnumerator();
    if (auto* error = std::get_if<std::string>(&enumerator)) return opened_.give(*error);
    ComPtr<IMMDevice> device;
    HRESULT hr = std::get<ComPtr<IMMDeviceEnumerator>>(enumerator)
                     ->GetDefaultAudioEndpoint(eRender, eConsole, device.put());
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
      return opened_.give("WASAPI: there is no default playback device");
    if (FAILED(hr)) return opened_.give(failure("cannot find the default playback device", hr));
    ComPtr<IAudioClient> client;
    hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.putVoid());
    if (FAILED(hr)) return opened_.give(failure("cannot open the default playback device", hr));
    CoTaskMem<WAVEFORMATEX> mix;
    hr = client->GetMixFormat(mix.put());
    if (FAILED(hr) || !mix)
      return opened_.give(
          failure("cannot read the mix format of the default playback device", FAILED(hr) ? hr : E_POINTER));
    mix_ = MixFormat{mix->nChannels, mix->nSamplesPerSec, mix->wBitsPerSample, kindOf(*mix.get()).isFloat};
    frameBytes_ = mix->nBlockAlign;
    backlogFrames_ = std::size_t{mix->nSamplesPerSec} * kLoopbackBacklogSeconds;
    opened_.give(std::nullopt);

    const HANDLE untilStarted[] = {stop_.get(), startRequest_.get()};
    if (WaitForMultipleObjects(2, untilStarted, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;

    // The mix format unchanged: the loopback hands over exactly what the engine mixed.
    const std::string what = "cannot capture what the default playback device plays";
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                            AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK, kLoopbackBuffer,
                            0, mix.get(), nullptr);
    if (SUCCEEDED(hr)) hr = client->SetEventHandle(captureReady_.get());
    ComPtr<IAudioCaptureClient> capture;
    if (SUCCEEDED(hr)) hr = client->GetService(__uuidof(IAudioCaptureClient), capture.putVoid());
    if (FAILED(hr)) return startedAnswer_.give(failure(what, hr));
    // Without the silence stream the loopback still hears whatever plays; it only pauses while nothing does.
    SilenceStream silence;
    silence.open(*device.get(), *mix.get(), renderReady_.get());
    hr = client->Start();
    if (FAILED(hr)) {
      silence.close();
      return startedAnswer_.give(failure(what, hr));
    }
    startedAnswer_.give(std::nullopt);

    const std::string captured = endpointId(*device.get());
    ULONGLONG nextDefaultCheck = GetTickCount64() + kDefaultCheckMs;
    for (;;) {
      const HANDLE waits[] = {stop_.get(), captureReady_.get(), renderReady_.get()};
      if (WaitForMultipleObjects(3, waits, FALSE, kLoopbackPollMs) == WAIT_OBJECT_0) break;
      if (silence.running() && FAILED(silence.topUp())) silence.close();
      hr = drain(*capture.get());
      if (FAILED(hr)) {
        std::lock_guard lock(queueMutex_);
        failure_ = failure("capturing what the default playback device plays stopped", hr);
        break;
      }
      // What the user hears moved to another device (a headset plugged in): this capture has ended, and the
      // caller opens the loopback of the new default.
      if (GetTickCount64() >= nextDefaultCheck) {
        nextDefaultCheck = GetTickCount64() + kDefaultCheckMs;
        ComPtr<IMMDevice> now;
        if (SUCCEEDED(std::get<ComPtr<IMMDeviceEnumerator>>(enumerator)
                          ->GetDefaultAudioEndpoint(eRender, eConsole, now.put())) &&
            endpointId(*now.get()) != captured) {
          std::lock_guard lock(queueMutex_);
          failure_ = "WASAPI: the default playback device is now " + friendlyName(*now.get());
          break;
        }
      }
    }
    client->Stop();
    silence.close();
    WaitForSingleObject(stop_.get(), INFINITE);
  }

  HRESULT drain(IAudioCaptureClient& capture) {
    return drainCapture(capture, [this](const BYTE* data, UINT32 frames, bool silent) {
      LoopbackPacket packet;
      packet.frames = frames;
      packet.silent = silent;
      // Zeros as well as the flag, for readers that skip the flag.
      packet.bytes.assign(std::size_t{frames} * frameBytes_, 0);
      if (!silent) std::memcpy(packet.bytes.data(), data, packet.bytes.size());
      push(std::move(packet));
    });
  }

  void push(LoopbackPacket packet) {
    std::lock_guard lock(queueMutex_);
    queuedFrames_ += packet.frames;
    queue_.push_back(std::move(packet));
    while (queuedFrames_ > backlogFrames_ && queue_.size() > 1) {
      queuedFrames_ -= queue_.front().frames;
      queue_.pop_front();
    }
  }

  // Written by the loopback thread before it answers open(), read by the caller after the answer.
  std::optional<MixFormat> mix_;
  std::size_t frameBytes_ = 0;
  std::size_t backlogFrames_ = 0;
  // The caller's side.
  std::optional<std::string> openError_;
  std::optional<std::string> startError_;
  bool started_ = false;

  std::mutex queueMutex_;
  std::deque<LoopbackPacket> queue_;
  std::size_t queuedFrames_ = 0;
  std::optional<std::string> failure_;

  UniqueHandle stop_ = windows::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle startRequest_ = autoResetEvent();
  UniqueHandle captureReady_ = autoResetEvent();
  UniqueHandle renderReady_ = autoResetEvent();
  Answer opened_;
  Answer startedAnswer_;
  std::thread thread_;
};

// ---- the host ----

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

  std::unique_ptr<LoopbackCapture> loopback() override { return std::make_unique<WasapiLoopback>(); }
};

}  // namespace

std::unique_ptr<AudioHost> makeAudioHost() {
  return std::make_unique<WasapiAudioHost>();
}

}  // namespace vocadra::platform
