#include "platform/windows/wasapi_default_device.h"

#include <utility>

namespace vocadra::platform::windows {

DefaultDeviceListener::DefaultDeviceListener(EDataFlow flow, ERole role)
    : flow_(flow), role_(role), changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

std::optional<std::wstring> DefaultDeviceListener::takeChange() {
  std::lock_guard lock(mutex_);
  return std::exchange(change_, std::nullopt);
}

HRESULT STDMETHODCALLTYPE DefaultDeviceListener::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
    *object = static_cast<IMMNotificationClient*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DefaultDeviceListener::AddRef() {
  return ++references_;
}

ULONG STDMETHODCALLTYPE DefaultDeviceListener::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

// Every role's default is announced on its own (Windows also announces eMultimedia when eConsole changes),
// and capture endpoints come through the same listener: only the one watched counts.
HRESULT STDMETHODCALLTYPE DefaultDeviceListener::OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                                        LPCWSTR id) {
  if (flow != flow_ || role != role_) return S_OK;
  {
    std::lock_guard lock(mutex_);
    change_ = id ? std::wstring(id) : std::wstring();
  }
  if (changed_) SetEvent(changed_.get());
  return S_OK;
}

DefaultDeviceWatch::DefaultDeviceWatch(IMMDeviceEnumerator& enumerator, EDataFlow flow, ERole role) {
  enumerator.AddRef();
  *enumerator_.put() = &enumerator;
  *listener_.put() = new DefaultDeviceListener(flow, role);
  result_ = listener_->changed() ? enumerator.RegisterEndpointNotificationCallback(listener_.get())
                                 : HRESULT_FROM_WIN32(GetLastError());
}

// Once Unregister returns, the audio system calls the listener no more; our reference is then the last.
DefaultDeviceWatch::~DefaultDeviceWatch() {
  if (SUCCEEDED(result_)) enumerator_->UnregisterEndpointNotificationCallback(listener_.get());
}

}  // namespace vocadra::platform::windows
