#pragma once

#include <functional>
#include <optional>
#include <string>

#include "diagnostic_log.h"
#include "dispatcher.h"
#include "credential_store.h"

namespace vocadra::core {

inline constexpr const char* kTokensAccount = "session-tokens";

struct ShellServices {
  platform::CredentialStore& credentials;
  std::function<std::optional<std::string>()> machineIdentifier;
  DiagnosticLog& log;
};

// ping, frontend_log, the session-token commands and get_hw_hash.
void addShellCommands(Dispatcher& dispatcher, const ShellServices& services);

}  // namespace vocadra::core
