#pragma once

namespace vocadra::shell {

// Turns SIGTERM, SIGINT and SIGHUP (logout, shutdown, Ctrl+C) into an orderly quit of the event loop, so
// the web profile writes out page storage and nothing the pages saved is lost. Call after the
// QApplication exists. No-op where there are no such signals.
void quitOnTerminationSignals();

}  // namespace vocadra::shell
