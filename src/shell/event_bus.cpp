#include "shell/event_bus.h"

#include "core/diagnostic_log.h"
#include "shell/page_bridge.h"

namespace vocadra::shell {

void EventBus::attach(PageBridge* bridge) {
  // A bridge goes with its page; a page replaced after its process ended leaves an empty place.
  std::erase_if(bridges_, [](const QPointer<PageBridge>& b) { return b.isNull(); });
  bridges_.emplace_back(bridge);
}

void EventBus::emit(const std::string& name, const Json& payload) {
  // Serialised once here; every window gets the same text.
  const QString text = QString::fromStdString(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  const QString event = QString::fromStdString(name);
  QMetaObject::invokeMethod(
      this, [this, event, text] { deliver(event, text, {}); }, Qt::QueuedConnection);
}

void EventBus::emitTo(const QString& target, const std::string& name, const Json& payload) {
  deliver(QString::fromStdString(name),
          QString::fromStdString(payload.dump(-1, ' ', false, Json::error_handler_t::replace)), target);
}

void EventBus::fromPage(const QString& name, const QString& payloadJson, const QString& target) {
  deliver(name, payloadJson, target);
  if (!target.isEmpty()) return;
  const auto [first, last] = listeners_.equal_range(name.toStdString());
  if (first == last) return;
  const Json payload = Json::parse(payloadJson.toStdString(), nullptr, false);
  if (payload.is_discarded()) {
    core::logLine("[ui] dropped page event " + name.toStdString() + ": payload is not JSON");
    return;
  }
  for (auto it = first; it != last; ++it) it->second(payload);
}

void EventBus::listen(const std::string& name, Listener listener) {
  listeners_.emplace(name, std::move(listener));
}

void EventBus::deliver(const QString& name, const QString& payloadJson, const QString& target) {
  for (const auto& bridge : bridges_)
    if (bridge && (target.isEmpty() || bridge->label() == target)) bridge->deliverEvent(name, payloadJson);
}

}  // namespace vocadra::shell
