#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/dispatcher.h"
#include "platform/device_use.h"

namespace vocadra::desktop {

// A running call, as the page is told: the program using the microphone (or, for a known conferencing
// program or browser, the camera).
struct CallAnswer {
  bool active = false;
  std::string app;
};

// The program's name from what the system called it, letter case kept:
// a package family name up to its first "_"; an executable path's file name without a final ".exe"/".EXE";
// a program name as it is.
std::string programNameOf(const platform::DeviceUse& use);

// The first use that counts, microphones before cameras: never the program itself; the camera only for
// known conferencing programs and browsers; a remembered desktop program only while it runs (when the
// running processes are known).
CallAnswer detectCall(const platform::DeviceUseSnapshot& snapshot);

// "detect_call": no arguments, answers {active, app}; never fails. Reads on the task pool, so a slow sound
// server never holds the windows; a read still running keeps the reader alive.
void addCallDetectionCommand(core::Dispatcher& dispatcher, std::shared_ptr<platform::DeviceUseReader> reader);

}  // namespace vocadra::desktop
