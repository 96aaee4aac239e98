#include "shell/page_http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "core/diagnostic_log.h"
#include "desktop/url_scope.h"

namespace vocadra::shell {
namespace {

using core::CommandResult;

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The errors Qt reports for a complete answer with an error status (4xx content errors, 5xx server
// errors), as opposed to a broken exchange or protocol failure.
bool isStatusError(QNetworkReply* reply) {
  if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return false;
  const int code = reply->error();
  return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError) ||
         (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
}

std::string networkError(QNetworkReply* reply) {
  return "http: " + reply->errorString().toStdString();
}

// A connection closed before the announced length arrived is a broken answer. The network stack
// reports that as an error only when the close wins a race with its own bookkeeping, so it is
// checked here on the bytes actually delivered. A compressed body is decoded before it reaches us,
// so its announced length says nothing about what we count.
std::optional<std::string> shortBodyError(QNetworkReply* reply, qint64 received, bool headOnly) {
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (headOnly || status == 204 || status == 304 || reply->hasRawHeader("Content-Encoding"))
    return std::nullopt;
  bool ok = false;
  const qint64 announced = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
  if (!ok || received >= announced) return std::nullopt;
  return "http: the answer ended after " + std::to_string(received) + " of its " + std::to_string(announced) +
         " bytes";
}

}  // namespace

PageHttp::PageHttp(std::vector<std::string> origins, QObject* parent, std::chrono::milliseconds unreadLimit)
    : QObject(parent),
      unreadLimit_(unreadLimit),
      origins_(std::move(origins)),
      network_(new QNetworkAccessManager(this)) {
  network_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

PageHttp::~PageHttp() {
  // An aborted reply reports its end at once, and that report would take the request out of the list
  // being walked here: the replies are cut loose first. Nobody waits for their answers any more.
  for (auto& [id, request] : requests_)
    if (request.reply) {
      request.reply->disconnect(this);
      request.reply->abort();
    }
}

void PageHttp::addCommands(core::Dispatcher& d) {
  d.addDeferred("shell:http.send",
                [this](const core::Args& a, core::Completion done) { send(a, std::move(done)); });
  d.addDeferred("shell:http.read", [this](const core::Args& a, core::Completion done) {
    read(a.unsignedInteger("id"), std::move(done));
  });
  d.addSync("shell:http.cancel", [this](const core::Args& a) {
    cancel(a.unsignedInteger("id"));
    return CommandResult::success();
  });
}

void PageHttp::send(const core::Args& a, core::Completion done) {
  const std::string url = a.text("url");
  const std::string method = a.optionalText("method").value_or("GET");
  std::vector<std::pair<std::string, std::string>> headers;
  if (const Json* list = a.optionalArray("headers"); list) {
    for (const Json& pair : *list) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return done(CommandResult::failure("http: headers must be a list of [name, value] texts"));
      headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  const std::optional<std::string> body64 = a.optionalText("body");

  if (!desktop::withinOrigins(url, origins_))
    return done(CommandResult::failure("http: " + url + " is outside the service's origins; not sent"));
  if (method.empty() || method.find_first_of(" \t\r\n") != std::string::npos)
    return done(CommandResult::failure("http: invalid method " + method));

  QNetworkRequest request(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  for (const auto& [name, value] : headers)
    request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  QByteArray body;
  if (body64) {
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*body64),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return done(CommandResult::failure("http: the body is not base64"));
    body = *decoded;
  }

  // Methods that carry content always send it, empty or not, so the request says "Content-Length: 0":
  // without it some servers wait for a body that never comes.
  const bool carriesContent = body64 || method == "POST" || method == "PUT" || method == "PATCH";
  QNetworkReply* reply = carriesContent
                             ? network_->sendCustomRequest(request, QByteArray::fromStdString(method), body)
                             : network_->sendCustomRequest(request, QByteArray::fromStdString(method));
  const std::uint64_t id = nextId_++;
  Request& entry = requests_[id];
  entry.reply = reply;
  entry.head = std::move(done);
  entry.headOnly = method == "HEAD";

  connect(reply, &QNetworkReply::redirected, this, [this, id, reply](const QUrl& target) {
    const std::string next = target.toString(QUrl::FullyEncoded).toStdString();
    if (desktop::withinOrigins(next, origins_)) {
      Q_EMIT reply->redirectAllowed();
      return;
    }
    fail(id, "http: redirect to " + next + " leaves the service's origins; not followed");
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { onHead(id); });
  connect(reply, &QNetworkReply::readyRead, this, [this, id] { onData(id); });
  connect(reply, &QNetworkReply::finished, this, [this, id] { onFinished(id); });
}

void PageHttp::onHead(std::uint64_t id) {
  auto it = requests_.find(id);
  if (it == requests_.end() || !it->second.head || !it->second.reply) return;
  QNetworkReply* reply = it->second.reply;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return;
  // A redirect on its way to being followed is not the answer yet.
  if (isFollowedRedirect(status.toInt()) && reply->hasRawHeader("Location") && !reply->isFinished()) return;

  Json headers = Json::array();
  for (const auto& [name, value] : reply->rawHeaderPairs())
    headers.push_back(Json::array({name.toStdString(), value.toStdString()}));
  const Json head{
      {"id", id},
      {"status", status.toInt()},
      {"statusText", reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString()},
      {"url", reply->url().toString(QUrl::FullyEncoded).toStdString()},
      {"headers", std::move(headers)}};
  auto done = std::move(*it->second.head);
  it->second.head.reset();
  it->second.lastAsked = std::chrono::steady_clock::now();
  QTimer::singleShot(unreadLimit_, this, [this, id] { dropIfUnread(id); });
  done(CommandResult::success(head));
}

void PageHttp::dropIfUnread(std::uint64_t id) {
  auto it = requests_.find(id);
  if (it == requests_.end()) return;
  auto next = unreadLimit_;
  if (!it->second.read) {  // a read waiting for data is a reader
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            it->second.lastAsked);
    if (idle >= unreadLimit_) {
      core::logLine("[shell] page HTTP response " + std::to_string(id) + " unread for " +
                    std::to_string(idle.count() / 1000) + " s; dropped");
      return cancel(id);
    }
    next = unreadLimit_ - idle;
  }
  QTimer::singleShot(next, this, [this, id] { dropIfUnread(id); });
}

void PageHttp::onData(std::uint64_t id) {
  auto it = requests_.find(id);
  if (it == requests_.end() || !it->second.reply) return;
  if (it->second.head) onHead(id);
  if (it->second.head) return;  // still before the final answer: the body of a redirect
  const QByteArray data = it->second.reply->readAll();
  it->second.received += data.size();
  it->second.buffered += data;
  answerRead(id);
}

void PageHttp::onFinished(std::uint64_t id) {
  auto it = requests_.find(id);
  if (it == requests_.end()) return;
  Request& r = it->second;
  if (r.reply && r.head) onHead(id);
  if (r.reply) {
    // HTTP error statuses are answers, not failures; only a broken exchange is.
    if (r.reply->error() != QNetworkReply::NoError && !isStatusError(r.reply))
      if (!r.error) r.error = networkError(r.reply);
    if (!r.head) {
      const QByteArray data = r.reply->readAll();
      r.received += data.size();
      r.buffered += data;
      if (!r.error) r.error = shortBodyError(r.reply, r.received, r.headOnly);
    }
    r.reply->deleteLater();
  }
  r.finished = true;
  if (r.head) {
    auto done = std::move(*r.head);
    r.head.reset();
    done(CommandResult::failure(r.error.value_or("http: no answer")));
    requests_.erase(id);
    return;
  }
  answerRead(id);
}

void PageHttp::fail(std::uint64_t id, std::string error) {
  auto it = requests_.find(id);
  if (it == requests_.end()) return;
  it->second.error = std::move(error);
  if (it->second.reply) it->second.reply->abort();  // finished follows and reports the error
}

void PageHttp::read(std::uint64_t id, core::Completion done) {
  auto it = requests_.find(id);
  if (it == requests_.end() || it->second.head)
    return done(CommandResult::failure("http: no response " + std::to_string(id) + " to read"));
  if (it->second.read)
    return done(CommandResult::failure("http: a read of this response is already waiting"));
  it->second.lastAsked = std::chrono::steady_clock::now();
  it->second.read = std::move(done);
  answerRead(id);
}

void PageHttp::answerRead(std::uint64_t id) {
  auto it = requests_.find(id);
  if (it == requests_.end() || !it->second.read) return;
  Request& r = it->second;
  if (!r.buffered.isEmpty()) {
    const Json piece{{"done", false}, {"chunk", r.buffered.toBase64().toStdString()}};
    r.buffered.clear();
    r.lastAsked = std::chrono::steady_clock::now();  // the page asks again once it has the piece
    auto done = std::move(*r.read);
    r.read.reset();
    return done(CommandResult::success(piece));
  }
  if (!r.finished) return;  // waits for the next piece
  auto done = std::move(*r.read);
  const std::optional<std::string> error = r.error;
  requests_.erase(it);
  if (error) return done(CommandResult::failure(*error));
  done(CommandResult::success(Json{{"done", true}}));
}

void PageHttp::cancel(std::uint64_t id) {
  auto it = requests_.find(id);
  if (it == requests_.end()) return;
  Request request = std::move(it->second);
  requests_.erase(it);
  if (request.reply) {
    request.reply->disconnect(this);
    request.reply->abort();
    request.reply->deleteLater();
  }
  if (request.head) (*request.head)(CommandResult::failure("http: request cancelled"));
  if (request.read) (*request.read)(CommandResult::failure("http: request cancelled"));
}

}  // namespace vocadra::shell
