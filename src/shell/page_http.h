#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace vocadra::shell {

// HTTP requests from pages, limited to the service's origins: `shell:http.send` answers with the response
// head, `shell:http.read` hands out the body as it arrives (base64 pieces), `shell:http.cancel` drops the
// request. Redirects are followed only while they stay inside the origins. A response whose head went out
// and whose body nobody has asked for during `unreadLimit` is dropped, as a cancel would: its page died or
// let the response go unread, and the body would otherwise be kept (or, for a stream, keep growing) until
// the program ends. UI thread only.
class PageHttp final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kUnreadLimit{60000};

  PageHttp(std::vector<std::string> origins, QObject* parent = nullptr,
           std::chrono::milliseconds unreadLimit = kUnreadLimit);
  ~PageHttp() override;

  void addCommands(core::Dispatcher& dispatcher);

 private:
  struct Request {
    QPointer<QNetworkReply> reply;
    std::optional<core::Completion> head;  // the send call, until the head arrives
    std::optional<core::Completion> read;  // a read waiting for data
    QByteArray buffered;
    qint64 received = 0;  // body bytes of the final answer so far
    bool headOnly = false;
    bool finished = false;
    std::optional<std::string> error;
    std::chrono::steady_clock::time_point lastAsked;  // the head delivered or the last read asked for
  };

  void send(const core::Args& args, core::Completion done);
  void read(std::uint64_t id, core::Completion done);
  void cancel(std::uint64_t id);
  void onHead(std::uint64_t id);
  void onData(std::uint64_t id);
  void onFinished(std::uint64_t id);
  void fail(std::uint64_t id, std::string error);
  void answerRead(std::uint64_t id);
  void dropIfUnread(std::uint64_t id);

  const std::chrono::milliseconds unreadLimit_;
  std::vector<std::string> origins_;
  QNetworkAccessManager* network_;
  std::map<std::uint64_t, Request> requests_;
  std::uint64_t nextId_ = 1;
};

}  // namespace vocadra::shell
