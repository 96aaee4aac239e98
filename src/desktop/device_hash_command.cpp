#include "desktop/device_hash_command.h"

#include <utility>

#include "core/device_hash.h"

namespace vocadra::desktop {

void addDeviceHashCommand(core::Dispatcher& d,
                          std::function<std::optional<std::string>()> machineIdentifier) {
  d.addSync("get_hw_hash", [read = std::move(machineIdentifier)](const core::Args&) {
    return core::CommandResult::success(core::deviceHash(read ? read() : std::nullopt));
  });
}

}  // namespace vocadra::desktop
