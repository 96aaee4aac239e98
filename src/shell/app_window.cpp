#include "shell/app_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "shell/page_scheme.h"

namespace vocadra::shell {

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return isAppUrl(url);
}

AppWindow::AppWindow(const config::WindowSpec& spec, QWebEngineProfile* profile)
    : label_(QString::fromStdString(spec.label)), page_(new AppPage(profile, this)) {
  setPage(page_);
  setObjectName(label_);

  Qt::WindowFlags flags = Qt::Window;
  if (!spec.framed) flags |= Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
  if (spec.alwaysOnTop) flags |= Qt::WindowStaysOnTopHint;
  if (!spec.inTaskbar) flags |= Qt::Tool;
  if (!spec.takesFocus) flags |= Qt::WindowDoesNotAcceptFocus;
  setWindowFlags(flags);
  if (!spec.takesFocus) setAttribute(Qt::WA_ShowWithoutActivating);
  if (spec.transparent) {
    setAttribute(Qt::WA_TranslucentBackground);
    page_->setBackgroundColor(Qt::transparent);
  }
  if (spec.title) setWindowTitle(QString::fromStdString(*spec.title));
  // Every window shows the title its page sets ("Vocadra 1.1.1", "Vocadra — запись"): the floating
  // ones have no title bar, but the task switcher and accessibility tools name them by it.
  connect(page_, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
    if (!title.isEmpty()) setWindowTitle(title);
  });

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

void AppWindow::closeEvent(QCloseEvent* event) {
  // Closing the main window only hides it; the program goes on in the tray.
  if (label_ == QLatin1String("main")) {
    event->ignore();
    hide();
    return;
  }
  QWebEngineView::closeEvent(event);
}

}  // namespace vocadra::shell
