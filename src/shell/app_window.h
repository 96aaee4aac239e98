#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>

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
class AppWindow final : public QWebEngineView {
 public:
  AppWindow(const config::WindowSpec& spec, QWebEngineProfile* profile);

  const QString& label() const { return label_; }
  AppPage* appPage() const { return page_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QString label_;
  AppPage* page_;
};

}  // namespace vocadra::shell
