#pragma once

// The MMDevice endpoint list: the enumerator, an endpoint's id, name and mix format, and a capture endpoint
// looked up by id. Each call uses the COM apartment of its caller's thread, which must have joined one.
#include <mmdeviceapi.h>
#include <windows.h>

#include <string>

#include "platform/audio_host.h"
#include "platform/windows/com_ptr.h"

namespace vocadra::platform::windows {

AudioResult<ComPtr<IMMDeviceEnumerator>> deviceEnumerator();
// Empty when the endpoint does not say.
std::string endpointId(IMMDevice& device);
std::string friendlyName(IMMDevice& device);
// `what` names the device in the error text.
AudioResult<CoTaskMem<WAVEFORMATEX>> mixFormatOf(IMMDevice& device, const std::string& what);
// A capture endpoint by its id, or the default one for an empty id.
AudioResult<ComPtr<IMMDevice>> captureDevice(IMMDeviceEnumerator& enumerator, const AudioDevice& wanted);

}  // namespace vocadra::platform::windows
