#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/dispatcher.h"

namespace vocadra::desktop {

// get_hw_hash: the hash of the machine's identifier, read anew on each call; without a reader (or an
// identifier) the hash's stand-in for a machine that has none.
void addDeviceHashCommand(core::Dispatcher& dispatcher,
                          std::function<std::optional<std::string>()> machineIdentifier);

}  // namespace vocadra::desktop
