#pragma once

#include <QElapsedTimer>
#include <QRegion>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

#include "config/window_set.h"

class QWebEngineProfile;

namespace vocadra::shell {

// A page that stays on the program's own origin: navigation anywhere else is refused, so foreign content
// never runs next to the page bridge.
class AppPage final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

// One configured window: a webview with the flags, size and title of its configuration.
//
// A page whose process ends (a crash, the system killing it for memory) would leave the window blank for
// the rest of the program's life, so the window gets a fresh page at once, set up and loaded as at start;
// the window keeps whatever it showed or hid. (The same page object is not simply reloaded: the engine
// does not reliably hand a page's scripts to the process that replaces a dead one, and a page without its
// bridge script cannot reach the backend.) A page that ends again soon after each of several loads is left
// alone rather than restarted over and over, until the window is asked for again (reviveIfGivenUp).
class AppWindow final : public QWebEngineView {
 public:
  // Gives a new page of this window what it needs before it loads (bridge, channel, scripts); what it
  // creates should be owned by the page, so it goes with the page.
  using PageSetup = std::function<void(AppPage* page)>;

  // A page that ends within this time after being loaded again counts as one that cannot start.
  static constexpr qint64 kQuickEndMs = 10'000;
  // Loads in a row that ended that quickly before the page is given up on.
  static constexpr int kQuickEndsAllowed = 3;

  AppWindow(const config::WindowSpec& spec, QWebEngineProfile* profile, PageSetup setup);
  ~AppWindow() override;

  const QString& label() const { return label_; }
  AppPage* appPage() const { return page_; }

  // Loads the window's own page.
  void open();

  // What a see-through window's page draws on, in logical pixels of the window, as whole pixels. Where the
  // desktop composes windows this changes nothing; elsewhere the window shows only these parts, since
  // whatever its page leaves transparent would show black there. Until a page says, nothing is shown.
  void setDrawnParts(const QRegion& parts);
  // Whether the desktop composes windows (see platform/compositor.h); true until told otherwise.
  void setComposited(bool composited);
  // Loads the page once more, with a fresh allowance, when it was given up on after ending again and
  // again. For the moments the window is asked for (a second start, the tray, a page showing it).
  void reviveIfGivenUp();
  // What closing the window does instead of closing it; without one it closes.
  void setCloseAction(std::function<void()> action) { closeAction_ = std::move(action); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void newPage();
  void pageProcessEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
  void loadAgain();
  void applyShape();

  QString label_;
  QWebEngineProfile* profile_;
  PageSetup setup_;
  std::function<void()> closeAction_;
  bool transparent_;
  QRegion drawn_;
  bool composited_ = true;
  AppPage* page_ = nullptr;
  QUrl address_;               // the page's own address
  QElapsedTimer sinceReload_;  // invalid until the page was first loaded again
  int quickEnds_ = 0;
  bool givenUp_ = false;
};

}  // namespace vocadra::shell
