#pragma once

#include "core/diagnostic_log.h"
#include "core/dispatcher.h"

namespace vocadra::desktop {

// ping (a page's check that the backend answers) and frontend_log (a page's line in the diagnostic log).
// `log` outlives the dispatcher.
void addDiagnosticCommands(core::Dispatcher& dispatcher, core::DiagnosticLog& log);

}  // namespace vocadra::desktop
