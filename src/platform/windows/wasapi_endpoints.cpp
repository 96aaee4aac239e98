#include "platform/windows/wasapi_endpoints.h"

#include <audioclient.h>

#include "platform/windows/wasapi_format.h"
#include "platform/windows/wide_text.h"

namespace vocadra::platform::windows {
namespace {

// PKEY_Device_FriendlyName.
constexpr PROPERTYKEY kFriendlyName{
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

}  // namespace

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
  return utf8FromWide(id.get());
}

std::string friendlyName(IMMDevice& device) {
  ComPtr<IPropertyStore> store;
  if (FAILED(device.OpenPropertyStore(STGM_READ, store.put()))) return {};
  PropVariant name;
  if (FAILED(store->GetValue(kFriendlyName, name.put())) || name.get().vt != VT_LPWSTR || !name.get().pwszVal)
    return {};
  return utf8FromWide(name.get().pwszVal);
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

AudioResult<ComPtr<IMMDevice>> captureDevice(IMMDeviceEnumerator& enumerator, const AudioDevice& wanted) {
  ComPtr<IMMDevice> device;
  if (wanted.id.empty()) {
    const HRESULT hr = enumerator.GetDefaultAudioEndpoint(eCapture, eConsole, device.put());
    if (FAILED(hr)) return failure("there is no default capture device", hr);
    return device;
  }
  const std::wstring id = wideFromUtf8(wanted.id);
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

}  // namespace vocadra::platform::windows
