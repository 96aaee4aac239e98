#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "core/event_sink.h"

namespace vocadra::shell {

class PageBridge;

// Carries events between the backend and the windows. Backend events may be raised on any thread; they
// are queued to the UI thread, so the events of one thread reach every window in the order raised.
class EventBus final : public QObject, public core::EventSink {
  Q_OBJECT
 public:
  using Listener = std::function<void(const Json& payload)>;

  void attach(PageBridge* bridge);

  // core::EventSink: any thread.
  void emit(const std::string& name, const Json& payload) override;

  // A page's emit: to every window (or only `target`) and to backend listeners. UI thread.
  void fromPage(const QString& name, const QString& payloadJson, const QString& target);

  // An event for one window's page only. UI thread.
  void emitTo(const QString& target, const std::string& name, const Json& payload);

  // Backend listeners of page events, run on the UI thread.
  void listen(const std::string& name, Listener listener);

 private:
  void deliver(const QString& name, const QString& payloadJson, const QString& target);

  std::vector<QPointer<PageBridge>> bridges_;
  std::multimap<std::string, Listener> listeners_;
};

}  // namespace vocadra::shell
