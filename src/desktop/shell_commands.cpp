#include "desktop/shell_commands.h"

#include "config/build_settings.h"
#include "core/device_hash.h"

namespace vocadra::desktop {
namespace {

core::CommandResult fromError(const std::optional<std::string>& error) {
  return error ? core::CommandResult::failure(*error) : core::CommandResult::success();
}

}  // namespace

void addShellCommands(core::Dispatcher& d, const ShellServices& s) {
  d.addSync("ping", [](const core::Args&) { return core::CommandResult::success("pong"); });

  d.addSync("frontend_log", [&log = s.log](const core::Args& args) {
    log.write("[ui] " + args.text("message"));
    return core::CommandResult::success();
  });

  // The token pair is opaque text owned by the page: stored and returned byte for byte, never logged.
  d.addSync("tokens_get", [&store = s.credentials](const core::Args&) {
    auto read = store.read(config::kIdentifier, kTokensAccount);
    if (read.error) return core::CommandResult::failure(*read.error);
    return core::CommandResult::success(read.secret ? Json(*read.secret) : Json(nullptr));
  });
  d.addSync("tokens_set", [&store = s.credentials](const core::Args& args) {
    return fromError(store.write(config::kIdentifier, kTokensAccount, args.text("value")));
  });
  d.addSync("tokens_clear", [&store = s.credentials](const core::Args&) {
    return fromError(store.remove(config::kIdentifier, kTokensAccount));
  });

  d.addSync("get_hw_hash", [read = s.machineIdentifier](const core::Args&) {
    return core::CommandResult::success(core::deviceHash(read ? read() : std::nullopt));
  });
}

}  // namespace vocadra::desktop
