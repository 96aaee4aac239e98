#include "shell/quit_signals.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include "core/diagnostic_log.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <csignal>
#endif

namespace vocadra::shell {

#ifdef Q_OS_UNIX
namespace {

int wakeFds[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the socket; the event loop does the rest.
void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(wakeFds[0], &byte, 1);
}

}  // namespace

void quitOnTerminationSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) != 0) return;
  auto* notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char byte;
    [[maybe_unused]] auto n = ::read(wakeFds[1], &byte, 1);
    // exit(), not quit(): quit() first asks every window to close, and the main window refuses (it
    // hides to the tray), which would leave a logout or shutdown waiting on a program that never ends.
    QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}
#else
void quitOnTerminationSignals() {}
#endif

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
