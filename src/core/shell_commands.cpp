#include "shell_commands.h"

#include "build_settings.h"
#include "device_hash.h"

namespace vocadra::core {
namespace {

CommandResult fromError(const std::optional<std::string>& error) {
  return error ? CommandResult::failure(*error) : CommandResult::success();
}

}  // namespace

void addShellCommands(Dispatcher& d, const ShellServices& s) {
  d.addSync("ping", [](const Args&) { return CommandResult::success("pong"); });

  d.addSync("frontend_log", [&log = s.log](const Args& args) {
    log.write("[ui] " + args.text("message"));
    return CommandResult::success();
  });

  // The token pair is opaque text owned by the page: stored and returned byte for byte, never logged.
  d.addSync("tokens_get", [&store = s.credentials](const Args&) {
    auto read = store.read(config::kIdentifier, kTokensAccount);
    if (read.error) return CommandResult::failure(*read.error);
    return CommandResult::success(read.secret ? Json(*read.secret) : Json(nullptr));
  });
  d.addSync("tokens_set", [&store = s.credentials](const Args& args) {
    return fromError(store.write(config::kIdentifier, kTokensAccount, args.text("value")));
  });
  d.addSync("tokens_clear", [&store = s.credentials](const Args&) {
    return fromError(store.remove(config::kIdentifier, kTokensAccount));
  });

  d.addSync("get_hw_hash", [read = s.machineIdentifier](const Args&) {
    return CommandResult::success(deviceHash(read ? read() : std::nullopt));
  });
}

}  // namespace vocadra::core
