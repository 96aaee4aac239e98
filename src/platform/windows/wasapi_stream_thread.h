#pragma once

// What the capture stream and the loopback share about their threads: the one answer a caller's thread
// waits for, the audio scheduling class, the events they wait on, and the drain of a capture client.
#include <audioclient.h>
#include <avrt.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/windows/com_ptr.h"

namespace vocadra::platform::windows {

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

inline UniqueHandle autoResetEvent() {
  return UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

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

}  // namespace vocadra::platform::windows
