#include <fstream>
#include <iterator>

#include "platform/machine_id.h"

namespace vocadra::platform {

std::optional<std::string> readMachineIdentifier() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    return text;
  }
  return std::nullopt;
}

}  // namespace vocadra::platform
