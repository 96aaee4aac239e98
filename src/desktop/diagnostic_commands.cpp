#include "desktop/diagnostic_commands.h"

namespace vocadra::desktop {

void addDiagnosticCommands(core::Dispatcher& d, core::DiagnosticLog& log) {
  d.addSync("ping", [](const core::Args&) { return core::CommandResult::success("pong"); });
  d.addSync("frontend_log", [&log](const core::Args& args) {
    log.write("[ui] " + args.text("message"));
    return core::CommandResult::success();
  });
}

}  // namespace vocadra::desktop
