#include "shell/quit_signals.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimer>

#include "core/diagnostic_log.h"
#include "platform/termination_signals.h"

namespace vocadra::shell {

void quitOnTerminationSignals() {
  const std::optional<int> handle = platform::watchTerminationSignals();
  if (!handle) return;
  auto* notifier = new QSocketNotifier(*handle, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handle] {
    platform::drainTerminationSignal(*handle);
    // exit(), not quit(): quit() first asks every window to close, and the main window refuses (it
    // hides to the tray), which would leave a logout or shutdown waiting on a program that never ends.
    QCoreApplication::exit(0);
  });
}

void quitWhenSessionBusEnds() {
  if (!QDBusConnection::sessionBus().isConnected()) return;  // never had one: nothing to lose
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, timer, [timer] {
    if (QDBusConnection::sessionBus().isConnected()) return;
    timer->stop();
    core::logLine("[shell] the session bus is gone (the desktop session ended?); leaving");
    QCoreApplication::exit(1);
  });
  timer->start(1000);
}

}  // namespace vocadra::shell
