// Process entry: builds the application from its compiled configuration, creates the windows, runs the
// setup routine and hands the thread to the event loop.
#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "config/build_settings.h"
#include "core/diagnostic_log.h"
#include "desktop/command_line.h"
#include "platform/desktop_session.h"
#include "shell/page_scheme.h"
#include "shell/quit_signals.h"
#include "shell/render_backend.h"
#include "shell/shell.h"
#include "shell/single_instance.h"

#include <QDir>

namespace {

int stop(const QString& message) {
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  return 1;
}

const QString kRunError = QStringLiteral("error while running Vocadra: ");

// Set once the program leaves through main. Any other way out is a library ending the process from
// inside (the window toolkit does when the X server goes away): then the teardown would run under threads
// that are still working and crash, so the process leaves at once with code 1 instead, after one log line;
// everything worth keeping is already on disk.
std::atomic<bool> leavingThroughMain{false};

void leaveAtOnceUnlessThroughMain() {
  if (leavingThroughMain.load()) return;
  vocadra::core::logLine(
      "[shell] the program is being ended from inside a library (the display went away?); leaving at once");
  std::_Exit(1);
}
const QString kSetupError = QStringLiteral("Failed to setup app: ");

// Qt aborts inside the QApplication constructor when there is no display; say why in our own words first.
bool hasDisplay() {
#ifdef __linux__
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
#else
  return true;
#endif
}

}  // namespace

// `--dictation …` or `--call …`: the action goes to the running copy, or nowhere. No display and no
// windows are needed for that, so the shortcut that runs it gets its answer at once.
int remoteControl(int argc, char* argv[], const QStringList& arguments,
                  const vocadra::desktop::CommandLine& line) {
  using namespace vocadra;
  QCoreApplication app(argc, argv);
  shell::SingleInstance instance;
  QString refused;
  switch (instance.handOver(arguments, QDir::currentPath(), &refused,
                            shell::SingleInstance::Mode::ToRunningOnly)) {
    case shell::SingleInstance::Start::HandedOver:
      return 0;
    case shell::SingleInstance::Start::NoneRunning:
      return stop(QStringLiteral("Vocadra is not running, so there is nothing to hand \"--%1 %2\" to; start "
                                 "Vocadra first.")
                      .arg(QString::fromStdString(line.target), QString::fromStdString(line.action)));
    case shell::SingleInstance::Start::Refused:
    case shell::SingleInstance::Start::First:
      break;
  }
  return stop(refused);
}

int run(int argc, char* argv[]) {
  using namespace vocadra;
  // The raw command line: Qt takes its own options out of QApplication::arguments().
  QStringList arguments;
  std::vector<std::string> utf8;
  for (int i = 0; i < argc; ++i) {
    arguments << QString::fromLocal8Bit(argv[i]);
    utf8.push_back(arguments.back().toStdString());
  }
  const desktop::CommandLine line = desktop::parseCommandLine(utf8);
  switch (line.kind) {
    case desktop::CommandLine::Kind::Help:
      std::fputs(desktop::helpText().c_str(), stdout);
      return 0;
    case desktop::CommandLine::Kind::Usage:
      std::fprintf(stderr, "vocadra: %s\nTry \"vocadra --help\" for more.\n", line.error.c_str());
      return 2;
    case desktop::CommandLine::Kind::Remote:
      return remoteControl(argc, argv, arguments, line);
    case desktop::CommandLine::Kind::Run:
      break;
  }

  if (!hasDisplay())
    return stop(kRunError + QStringLiteral("no display to open windows on (DISPLAY is not set)"));

  // On a Wayland desktop the windows go through XWayland, where the program can place them: a Wayland
  // compositor lets no window choose its position, so the HUD and the popups would land wherever it puts
  // new windows. Asked for otherwise (QT_QPA_PLATFORM), the choice stands.
  const bool throughXWayland = platform::waylandDesktop() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
                               !qEnvironmentVariableIsEmpty("DISPLAY");
  if (throughXWayland) qputenv("QT_QPA_PLATFORM", "xcb");

  // The web engine reports its start-up parameters at info level; users and support do not need them.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
  shell::registerAppScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  std::atexit(leaveAtOnceUnlessThroughMain);
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setApplicationName(QString::fromUtf8(config::kIdentifier));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(config::kVersion));
  // Names the menu entry the windows belong to, so a desktop shows them under its name and icon.
  QGuiApplication::setDesktopFileName(QString::fromUtf8(config::kIdentifier));
  QApplication::setQuitOnLastWindowClosed(false);  // the main window hides on close; the tray stays
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/shell/icon.png")));
  shell::quitOnTerminationSignals();

  shell::SingleInstance instance;
  QString refused;
  switch (instance.handOver(arguments, QDir::currentPath(), &refused)) {
    case shell::SingleInstance::Start::HandedOver:
      return 0;
    case shell::SingleInstance::Start::Refused:
    case shell::SingleInstance::Start::NoneRunning:  // not asked for: a program start becomes the first
      return stop(refused);
    case shell::SingleInstance::Start::First:
      break;
  }

  const auto renderNote = shell::chooseRenderBackend();  // before any window; logged once the log is open
  shell::Shell shell({QCoreApplication::applicationFilePath(), arguments}, instance);
  if (auto error = shell.build()) return stop(kRunError + *error);
  if (auto error = shell.createWindows()) return stop(kSetupError + *error);
  if (auto error = shell.setUp()) return stop(kSetupError + *error);
  if (renderNote) core::logLine(*renderNote);
  if (throughXWayland)
    core::logLine("[shell] Wayland desktop: windows through XWayland (DISPLAY=" +
                  qEnvironmentVariable("DISPLAY").toStdString() +
                  "), so the HUD and popups keep their places");
  shell::quitWhenSessionBusEnds();
  const int code = app.exec();
  // First, while nothing else is going away: a dictation cut off by quitting must not be lost.
  shell.keepDictationsBeingSent();
  shell.closeWindows();
  // A request still waiting on the network must not hold up quitting, and the backend objects it uses
  // cannot be taken down under it: leave at once, everything worth keeping is already on disk.
  if (const std::size_t inFlight = shell.tasksInFlight()) {
    core::logLine("[shell] quitting with " + std::to_string(inFlight) + " request(s) still running");
    std::_Exit(code);
  }
  return code;
}

int main(int argc, char* argv[]) {
  const int code = run(argc, argv);
  leavingThroughMain = true;
  return code;
}
