#include "shell/app_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <string>

#include "core/diagnostic_log.h"
#include "platform/desktop_session.h"
#include "shell/page_scheme.h"

namespace vocadra::shell {
namespace {

const char* endingName(QWebEnginePage::RenderProcessTerminationStatus status) {
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
      return "ended normally";
    case QWebEnginePage::AbnormalTerminationStatus:
      return "ended abnormally";
    case QWebEnginePage::CrashedTerminationStatus:
      return "crashed";
    case QWebEnginePage::KilledTerminationStatus:
      return "was killed";
  }
  return "ended";
}

}  // namespace

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return isAppUrl(url);
}

AppWindow::AppWindow(const config::WindowSpec& spec, QWebEngineProfile* profile, PageSetup setup)
    : label_(QString::fromStdString(spec.label)),
      profile_(profile),
      setup_(std::move(setup)),
      transparent_(spec.transparent),
      address_(appUrl(QString::fromStdString(spec.page))) {
  setObjectName(label_);
  newPage();

  Qt::WindowFlags flags = Qt::Window;
  if (!spec.framed) flags |= Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
  if (spec.alwaysOnTop) flags |= Qt::WindowStaysOnTopHint;
  if (!spec.inTaskbar) flags |= Qt::Tool;
  if (!spec.takesFocus) flags |= Qt::WindowDoesNotAcceptFocus;
  // On a Wayland desktop the windows are XWayland's (see main.cpp), and the compositor gives every newly
  // mapped X window the keyboard whatever its hints say: the HUD would take it from the window being
  // dictated into. An override-redirect window it leaves alone: placed where the program puts it, above
  // the others, never focused; only a drag by the window manager is lost.
  if (!spec.takesFocus && platform::waylandDesktop() &&
      QGuiApplication::platformName() == QLatin1String("xcb"))
    flags |= Qt::X11BypassWindowManagerHint;
  setWindowFlags(flags);
  if (!spec.takesFocus) setAttribute(Qt::WA_ShowWithoutActivating);
  if (spec.transparent) setAttribute(Qt::WA_TranslucentBackground);
  if (spec.title) setWindowTitle(QString::fromStdString(*spec.title));

  if (spec.resizable) {
    resize(spec.size.width, spec.size.height);
  } else {
    setFixedSize(spec.size.width, spec.size.height);
  }
  if (spec.minimumSize) setMinimumSize(spec.minimumSize->width, spec.minimumSize->height);
  // A window the pages place themselves counts as placed by the program from the start: the size
  // hints then tell a window manager to keep the position it is given instead of choosing its own
  // when the window is mapped, which could land after the page's move and undo it.
  if (!spec.centred) move(0, 0);
  if (spec.centred) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame(QPoint(), size());
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
}

AppWindow::~AppWindow() {
  // Pages going away with the window end their processes; that is no crash to recover from.
  disconnect(page_, nullptr, this, nullptr);
}

void AppWindow::newPage() {
  AppPage* old = page_;
  page_ = new AppPage(profile_, this);
  if (transparent_) page_->setBackgroundColor(Qt::transparent);
  // Every window shows the title its page sets ("Vocadra 1.1.1", "Vocadra — запись"): the floating
  // ones have no title bar, but the task switcher and accessibility tools name them by it.
  connect(page_, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
    if (!title.isEmpty()) setWindowTitle(title);
  });
  connect(page_, &QWebEnginePage::renderProcessTerminated, this, &AppWindow::pageProcessEnded);
  setup_(page_);
  setPage(page_);
  if (old) {
    // Its bridge goes with it, so answers to calls the dead page made reach nobody.
    disconnect(old, nullptr, this, nullptr);
    old->deleteLater();
  }
}

void AppWindow::open() {
  page_->load(address_);
}

void AppWindow::setDrawnParts(const QRegion& parts) {
  drawn_ = parts;
  applyShape();
}

void AppWindow::setComposited(bool composited) {
  composited_ = composited;
  applyShape();
}

void AppWindow::applyShape() {
  if (!transparent_) return;
  if (composited_)
    clearMask();
  else
    // An empty mask means no mask, the whole window; a pixel outside the window shows none of it.
    setMask(drawn_.isEmpty() ? QRegion(-1, -1, 1, 1) : drawn_);
  // What the change uncovers is drawn now: left to the next expose, it would show black a moment.
  repaint();
}

void AppWindow::pageProcessEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
  const std::string what = "[window] the page of \"" + label_.toStdString() + "\" " + endingName(status) +
                           " (exit code " + std::to_string(exitCode) + ")";
  if (sinceReload_.isValid() && sinceReload_.elapsed() < kQuickEndMs)
    ++quickEnds_;
  else
    quickEnds_ = 0;
  if (quickEnds_ >= kQuickEndsAllowed) {
    givenUp_ = true;
    core::logLine(what + "; it ended within " + std::to_string(kQuickEndMs / 1000) +
                  " s of each of its last " + std::to_string(kQuickEndsAllowed) +
                  " loads, so it is not loaded again until the window is asked for");
    return;
  }
  core::logLine(what + "; loading it again");
  // Not from inside the engine's own notification: the page is replaced once that has returned.
  QTimer::singleShot(0, this, &AppWindow::loadAgain);
}

void AppWindow::loadAgain() {
  sinceReload_.start();
  // The fresh page starts blank and tells its own parts once it draws them.
  setDrawnParts({});
  newPage();
  open();
}

void AppWindow::reviveIfGivenUp() {
  if (!givenUp_) return;
  givenUp_ = false;
  quickEnds_ = 0;
  core::logLine("[window] loading the page of \"" + label_.toStdString() +
                "\" again: its window is asked for");
  loadAgain();
}

void AppWindow::closeEvent(QCloseEvent* event) {
  if (closeAction_) {
    event->ignore();
    closeAction_();
    return;
  }
  QWebEngineView::closeEvent(event);
}

}  // namespace vocadra::shell
