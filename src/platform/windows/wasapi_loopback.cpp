#include "platform/windows/wasapi_loopback.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/windows/com_ptr.h"
#include "platform/windows/wasapi_default_device.h"
#include "platform/windows/wasapi_endpoints.h"
#include "platform/windows/wasapi_format.h"
#include "platform/windows/wasapi_stream_thread.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform::windows {
namespace {

// The loopback's buffer, as the meeting recorder has always used it.
constexpr REFERENCE_TIME kLoopbackBuffer = 2'000'000;  // 200 ms
// Event-driven loopback is only signalled on recent Windows versions; before that the silence stream's
// events (or this bound) pace the loop.
constexpr DWORD kLoopbackPollMs = 10;
// What the loopback keeps for next() before it drops the oldest audio; the recorder asks every few
// milliseconds, so this only matters when its thread stalls.
constexpr unsigned kLoopbackBacklogSeconds = 2;

// An endpoint's name for the log, or its id when it has none to give.
std::string deviceName(IMMDeviceEnumerator& devices, const std::wstring& id) {
  ComPtr<IMMDevice> device;
  std::string name;
  if (SUCCEEDED(devices.GetDevice(id.c_str(), device.put()))) name = friendlyName(*device.get());
  return name.empty() ? utf8FromWide(id) : name;
}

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
    IMMDeviceEnumerator& devices = *std::get<ComPtr<IMMDeviceEnumerator>>(enumerator).get();
    // Listening before the default is read: a change in between is heard, and compared with what is captured.
    DefaultDeviceWatch watch(devices, eRender, eConsole);
    if (FAILED(watch.result()))
      return opened_.give(failure("cannot follow the default playback device", watch.result()));
    ComPtr<IMMDevice> device;
    HRESULT hr = devices.GetDefaultAudioEndpoint(eRender, eConsole, device.put());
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

    const std::wstring captured = wideFromUtf8(endpointId(*device.get()));
    for (;;) {
      const HANDLE waits[] = {stop_.get(), captureReady_.get(), renderReady_.get(), watch.changed()};
      if (WaitForMultipleObjects(4, waits, FALSE, kLoopbackPollMs) == WAIT_OBJECT_0) break;
      if (silence.running() && FAILED(silence.topUp())) silence.close();
      hr = drain(*capture.get());
      if (FAILED(hr)) {
        std::lock_guard lock(queueMutex_);
        failure_ = failure("capturing what the default playback device plays stopped", hr);
        break;
      }
      // What the user hears moved to another device (a headset plugged in): this capture has ended, and the
      // caller opens the loopback of the new default. With no default at all there is nothing to move to,
      // and the capture goes on until its own device fails.
      const auto moved = watch.takeChange();
      if (moved && !moved->empty() && *moved != captured) {
        std::lock_guard lock(queueMutex_);
        failure_ = "WASAPI: the default playback device is now " + deviceName(devices, *moved);
        break;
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

  UniqueHandle stop_ = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle startRequest_ = autoResetEvent();
  UniqueHandle captureReady_ = autoResetEvent();
  UniqueHandle renderReady_ = autoResetEvent();
  Answer opened_;
  Answer startedAnswer_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<LoopbackCapture> makeLoopback() {
  return std::make_unique<WasapiLoopback>();
}

}  // namespace vocadra::platform::windows
