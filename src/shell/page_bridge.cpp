#include "shell/page_bridge.h"

#include <QCoreApplication>
#include <QThread>
#include <QWebEnginePage>

#include "shell/event_bus.h"
#include "shell/page_scheme.h"

namespace vocadra::shell {

PageBridge::PageBridge(QString label, QWebEnginePage* page, const core::Dispatcher& dispatcher, EventBus& bus,
                       QObject* parent)
    : QObject(parent), label_(std::move(label)), page_(page), dispatcher_(dispatcher), bus_(bus) {}

// The channel is only meant for the program's own pages; anything else that ends up in the webview gets
// no access to the backend.
bool PageBridge::fromOwnPages() const {
  return page_ && isAppUrl(page_->url());
}

void PageBridge::deliverEvent(const QString& name, const QString& payloadJson) {
  if (fromOwnPages()) Q_EMIT event(name, payloadJson);
}

void PageBridge::invoke(int callId, const QString& command, const QString& argsJson) {
  if (!fromOwnPages()) return;
  QPointer<PageBridge> self(this);
  auto complete = [self, callId](core::CommandResult result) {
    const QString text =
        QString::fromStdString(result.value.dump(-1, ' ', false, Json::error_handler_t::replace));
    auto resolve = [self, callId, ok = result.ok, text] {
      if (self) Q_EMIT self->resolved(callId, ok, text);
    };
    // Asynchronous commands end on a pool thread; their results are handed to the UI thread.
    if (QThread::currentThread() == qApp->thread())
      resolve();
    else
      QMetaObject::invokeMethod(qApp, resolve, Qt::QueuedConnection);
  };

  const Json args = argsJson.isEmpty() ? Json::object() : Json::parse(argsJson.toStdString(), nullptr, false);
  if (args.is_discarded())
    return complete(core::CommandResult::failure("invalid arguments for command `" + command.toStdString() +
                                                 "`: not JSON"));
  dispatcher_.call(command.toStdString(), args, std::move(complete));
}

void PageBridge::emitEvent(const QString& name, const QString& payloadJson) {
  if (fromOwnPages()) bus_.fromPage(name, payloadJson, {});
}

void PageBridge::emitTo(const QString& target, const QString& name, const QString& payloadJson) {
  if (fromOwnPages() && !target.isEmpty()) bus_.fromPage(name, payloadJson, target);
}

}  // namespace vocadra::shell
