#pragma once

#include "core/dispatcher.h"
#include "platform/credential_store.h"

namespace vocadra::desktop {

// The account the session's token pair is kept under, in the credential store's entry for this app.
inline constexpr const char* kTokensAccount = "session-tokens";

// tokens_get, tokens_set and tokens_clear: the page's token pair in the system's credential store, which is
// asked off the caller's thread, one call at a time and in the order the calls were made. `credentials`
// outlives the dispatcher.
void addSessionTokenCommands(core::Dispatcher& dispatcher, platform::CredentialStore& credentials);

}  // namespace vocadra::desktop
