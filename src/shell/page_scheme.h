#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace vocadra::shell {

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppHost = "localhost";

// Must run before the QApplication is created.
void registerAppScheme();

QUrl appUrl(const QString& page);
bool isAppUrl(const QUrl& url);

// Serves the pages compiled into the program, and nothing else, on app://localhost. HTML documents get
// the content security policy put into their head.
class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  explicit PageSchemeHandler(QByteArray contentSecurityPolicy, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  static QString resourcePath(const QString& page) { return QStringLiteral(":/pages/") + page; }

 private:
  QByteArray policy_;
};

}  // namespace vocadra::shell
