#pragma once

// The loopback of the default playback device over WASAPI: what the computer plays, captured on a thread of
// its own while a stream of silence keeps the engine running. It ends when the default playback device
// becomes another one, which the audio system announces (see wasapi_default_device.h).
#include <memory>

#include "platform/audio_host.h"

namespace vocadra::platform::windows {

std::unique_ptr<LoopbackCapture> makeLoopback();

}  // namespace vocadra::platform::windows
