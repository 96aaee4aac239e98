#pragma once

// Hears from the audio system when the default endpoint of one data flow and role becomes another, so a
// capture that follows the default (the loopback of what the user hears) learns of a new device when it
// happens instead of asking over and over.
//
// Threads: the audio system calls the listener on a thread of its own; the listener only notes the new id
// under its lock and sets its event, which the capture thread waits on beside its others. Registration and
// unregistration happen on the capture thread, never inside a notification.
#include <mmdeviceapi.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/windows/com_ptr.h"

namespace vocadra::platform::windows {

// IMMNotificationClient for the default endpoint of `flow` in `role`. A COM object: created with a
// reference count of one, which its owner's ComPtr takes over.
class DefaultDeviceListener final : public IMMNotificationClient {
 public:
  DefaultDeviceListener(EDataFlow flow, ERole role);

  // An auto-reset event, set on every change of the watched default.
  HANDLE changed() const { return changed_.get(); }
  // What the default became since the last call: its endpoint id, or an empty text when there is none any
  // more. Nothing when it did not change.
  std::optional<std::wstring> takeChange();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

 private:
  ~DefaultDeviceListener() = default;  // only Release deletes

  const EDataFlow flow_;
  const ERole role_;
  std::atomic<ULONG> references_{1};
  UniqueHandle changed_;
  std::mutex mutex_;
  std::optional<std::wstring> change_;  // guarded by mutex_
};

// A listener registered with an enumerator for as long as this lives.
class DefaultDeviceWatch {
 public:
  DefaultDeviceWatch(IMMDeviceEnumerator& enumerator, EDataFlow flow, ERole role);
  ~DefaultDeviceWatch();
  DefaultDeviceWatch(const DefaultDeviceWatch&) = delete;
  DefaultDeviceWatch& operator=(const DefaultDeviceWatch&) = delete;

  // S_OK when the audio system took the listener.
  HRESULT result() const { return result_; }
  HANDLE changed() const { return listener_->changed(); }
  std::optional<std::wstring> takeChange() { return listener_->takeChange(); }

 private:
  ComPtr<IMMDeviceEnumerator> enumerator_;
  ComPtr<DefaultDeviceListener> listener_;
  HRESULT result_;
};

}  // namespace vocadra::platform::windows
