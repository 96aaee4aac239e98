#include "shell/tray_hosts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace vocadra::shell {
namespace {

// The StatusNotifierWatcher is the panel's registry of tray items; it says whether a host shows them.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

QDBusMessage hostQuestion() {
  QDBusMessage ask = QDBusMessage::createMethodCall(
      kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  ask << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
  return ask;
}

}  // namespace

TrayHosts::TrayHosts(QObject* parent) : QObject(parent) {
  embedded_ = platform::watchSystemTray([this](bool) {
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT changed(); }, Qt::QueuedConnection);
  });
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  auto* service = new QDBusServiceWatcher(
      kWatcher, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
      this);
  connect(service, &QDBusServiceWatcher::serviceRegistered, this, &TrayHosts::askWatcher);
  connect(service, &QDBusServiceWatcher::serviceUnregistered, this, &TrayHosts::watcherGone);
  for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
    bus.connect(kWatcher, kWatcherPath, kWatcher, QString::fromLatin1(signal), this, SLOT(askWatcher()));
  // Answered at once, so the tray is settled before the windows show; a bus without a watcher says so
  // straight away.
  const QDBusMessage reply = bus.call(hostQuestion(), QDBus::Block, 2000);
  statusNotifierHost_ = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                        reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

TrayHosts::~TrayHosts() = default;

void TrayHosts::askWatcher() {
  auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(hostQuestion()), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *w;
    const bool now = !reply.isError() && reply.value().variant().toBool();
    if (now == statusNotifierHost_) return;
    statusNotifierHost_ = now;
    Q_EMIT changed();
  });
}

void TrayHosts::watcherGone() {
  if (!statusNotifierHost_) return;
  statusNotifierHost_ = false;
  Q_EMIT changed();
}

}  // namespace vocadra::shell
