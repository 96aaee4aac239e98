#pragma once

// A microphone stream over WASAPI in shared mode, on a thread of its own that joins the multithreaded
// apartment and owns every COM object of the stream.
#include <memory>

#include "platform/audio_host.h"

namespace vocadra::platform::windows {

// Checks that `format` can be asked of WASAPI, then sets the device up (not yet capturing).
AudioResult<std::unique_ptr<InputStream>> buildCaptureStream(const AudioDevice& device,
                                                             const InputFormat& format,
                                                             AudioDataCallback onData,
                                                             AudioErrorCallback onError);

}  // namespace vocadra::platform::windows
