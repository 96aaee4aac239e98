#pragma once

#include <filesystem>
#include <memory>

#include "platform/device_use.h"

namespace vocadra::platform {

// The reader with its cameras looked for in another folder than /dev (its "video*" entries), for tests.
std::shared_ptr<DeviceUseReader> makeDeviceUseReader(const std::filesystem::path& devices);

}  // namespace vocadra::platform
