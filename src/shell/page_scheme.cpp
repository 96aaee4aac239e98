#include "shell/page_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "desktop/page_policy.h"

namespace vocadra::shell {

void registerAppScheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure so the pages get storage and a secure context; CORS-enabled so module scripts load.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl appUrl(const QString& page) {
  QUrl url;
  url.setScheme(kAppScheme);
  url.setHost(kAppHost);
  url.setPath(QLatin1Char('/') + page);
  return url;
}

bool isAppUrl(const QUrl& url) {
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

PageSchemeHandler::PageSchemeHandler(QByteArray contentSecurityPolicy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), policy_(std::move(contentSecurityPolicy)) {}

namespace {

QByteArray mimeTypeFor(const QString& path) {
  static const std::pair<const char*, const char*> kKnown[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".wav", "audio/wav"},
  };
  for (const auto& [suffix, type] : kKnown)
    if (path.endsWith(QLatin1String(suffix))) return type;
  return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
}

}  // namespace

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!isAppUrl(url) || job->requestMethod() != "GET")
    return job->fail(QWebEngineUrlRequestJob::RequestDenied);

  // QUrl has already resolved dot segments, so the path cannot climb out of the page resources.
  QString page = url.path(QUrl::FullyDecoded).mid(1);
  if (page.isEmpty()) page = QStringLiteral("index.html");
  QFile file(resourcePath(page));
  if (page.contains(QLatin1String("..")) || !file.open(QIODevice::ReadOnly))
    return job->fail(QWebEngineUrlRequestJob::UrlNotFound);

  QByteArray body = file.readAll();
  const QByteArray mime = mimeTypeFor(page);
  if (mime == "text/html") {
    const std::string html = desktop::withContentSecurityPolicy(body.toStdString(), policy_.toStdString());
    body = QByteArray::fromStdString(html);
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime, buffer);
}

}  // namespace vocadra::shell
