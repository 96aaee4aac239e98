#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/diagnostic_log.h"
#include "core/dispatcher.h"
#include "platform/credential_store.h"

namespace vocadra::desktop {

inline constexpr const char* kTokensAccount = "session-tokens";

struct ShellServices {
  platform::CredentialStore& credentials;
  std::function<std::optional<std::string>()> machineIdentifier;
  core::DiagnosticLog& log;
};

// ping, frontend_log, the session-token commands and get_hw_hash.
void addShellCommands(core::Dispatcher& dispatcher, const ShellServices& services);

}  // namespace vocadra::desktop
