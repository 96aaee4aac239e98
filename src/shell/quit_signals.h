#pragma once

namespace vocadra::shell {

// Turns SIGTERM, SIGINT and SIGHUP (logout, shutdown, Ctrl+C) into an orderly quit of the event loop, so
// the web profile writes out page storage and nothing the pages saved is lost. Call after the
// QApplication exists. No-op where there are no such signals.
void quitOnTerminationSignals();

// Leaves the event loop with code 1 once the session bus this program was connected to goes away: the
// desktop session it belonged to has ended (the keyring, the tray and notifications went with it). A
// recording in progress is kept in its journal for the next start. No-op without a session bus.
void quitWhenSessionBusEnds();

}  // namespace vocadra::shell
