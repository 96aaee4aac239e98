#include "shell/global_shortcuts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "core/diagnostic_log.h"

namespace vocadra::shell {
namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kDictation = QStringLiteral("dictation");

// One shortcut as the portal takes it: its id and its options.
struct Shortcut {
  QString id;
  QVariantMap options;
};

QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& s) {
  out.beginStructure();
  out << s.id << s.options;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& s) {
  in.beginStructure();
  in >> s.id >> s.options;
  in.endStructure();
  return in;
}

}  // namespace
}  // namespace vocadra::shell

Q_DECLARE_METATYPE(vocadra::shell::Shortcut)
Q_DECLARE_METATYPE(QList<vocadra::shell::Shortcut>)

namespace vocadra::shell {

GlobalShortcuts::GlobalShortcuts(std::function<void(const QString&)> act, QObject* parent)
    : QObject(parent), act_(std::move(act)) {
  qDBusRegisterMetaType<Shortcut>();
  qDBusRegisterMetaType<QList<Shortcut>>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusMessage version = QDBusMessage::createMethodCall(
      kPortal, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  version << kInterface << QStringLiteral("version");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(version), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (w->isError()) {
      core::logLine(
          "[hotkey] no GlobalShortcuts portal on this desktop; the key is the desktop's own shortcut");
      return;
    }
    // Press and release, taken as whole messages: their arguments are read below.
    for (const QString& name : {QStringLiteral("Activated"), QStringLiteral("Deactivated")})
      QDBusConnection::sessionBus().connect(kPortal, kPortalPath, kInterface, name, this,
                                            SLOT(onShortcut(QDBusMessage)));
    request(QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("vocadra_shortcuts_create")},
                         {QStringLiteral("session_handle_token"), QStringLiteral("vocadra_shortcuts")}}},
            QStringLiteral("vocadra_shortcuts_create"));
  });
}

// The Response comes on a Request object whose path the portal documents: it is listened for before
// the call, so an answer cannot come first.
void GlobalShortcuts::request(const QString& method, const QList<QVariant>& arguments, const QString& token) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  if (!requestPath_.isEmpty())
    bus.disconnect(kPortal, requestPath_, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
  requestPath_ = kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
  bus.connect(kPortal, requestPath_, QStringLiteral("org.freedesktop.portal.Request"),
              QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
  pending_ = method;
  QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kInterface, method);
  call.setArguments(arguments);
  bus.asyncCall(call);
}

void GlobalShortcuts::onResponse(uint code, const QVariantMap& results) {
  if (code != 0) {
    core::logLine("[hotkey] GlobalShortcuts portal: " + pending_.toStdString() + " refused (" +
                  std::to_string(code) + ")");
    return;
  }
  if (pending_ == QLatin1String("CreateSession")) {
    session_ = results.value(QStringLiteral("session_handle")).toString();
    const QList<Shortcut> shortcuts{
        {kDictation,
         {{QStringLiteral("description"), QStringLiteral("Диктовка: удерживайте, говорите, отпустите")},
          {QStringLiteral("preferred_trigger"), QStringLiteral("LOGO+d")}}}};
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString(),
             QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("vocadra_shortcuts_bind")}}},
            QStringLiteral("vocadra_shortcuts_bind"));
  } else if (pending_ == QLatin1String("BindShortcuts")) {
    QString trigger;
    const QList<Shortcut> bound = qdbus_cast<QList<Shortcut>>(results.value(QStringLiteral("shortcuts")));
    for (const Shortcut& s : bound)
      if (s.id == kDictation) trigger = s.options.value(QStringLiteral("trigger_description")).toString();
    core::logLine("[hotkey] GlobalShortcuts portal: dictation bound" +
                  (trigger.isEmpty() ? std::string() : " to " + trigger.toStdString()));
  }
}

// Activated and Deactivated (session_handle o, shortcut_id s, timestamp t, options a{sv}).
void GlobalShortcuts::onShortcut(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() < 2 || args[0].value<QDBusObjectPath>().path() != session_ ||
      args[1].toString() != kDictation)
    return;
  act_(message.member() == QLatin1String("Activated") ? QStringLiteral("start") : QStringLiteral("stop"));
}

}  // namespace vocadra::shell
