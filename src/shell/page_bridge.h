#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/dispatcher.h"

class QWebEnginePage;

namespace vocadra::shell {

class EventBus;

// The object one window's page talks to over the web channel. Each window has its own, so call results
// go back only to the page that asked.
class PageBridge final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label CONSTANT)
 public:
  PageBridge(QString label, QWebEnginePage* page, const core::Dispatcher& dispatcher, EventBus& bus,
             QObject* parent = nullptr);

  QString label() const { return label_; }
  void deliverEvent(const QString& name, const QString& payloadJson);

  Q_INVOKABLE void invoke(int callId, const QString& command, const QString& argsJson);
  Q_INVOKABLE void emitEvent(const QString& name, const QString& payloadJson);
  Q_INVOKABLE void emitTo(const QString& target, const QString& name, const QString& payloadJson);

 Q_SIGNALS:
  void resolved(int callId, bool ok, const QString& resultJson);
  void event(const QString& name, const QString& payloadJson);

 private:
  bool fromOwnPages() const;

  QString label_;
  QPointer<QWebEnginePage> page_;
  const core::Dispatcher& dispatcher_;
  EventBus& bus_;
};

}  // namespace vocadra::shell
