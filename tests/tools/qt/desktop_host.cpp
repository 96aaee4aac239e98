// Stands in for the desktop's panel in tests: a StatusNotifierItem host (the D-Bus tray protocol) and a
// notification server on the session bus. It prints what happens on stdout, one line each, and takes
// commands on stdin:
//   items                 the registered tray items            -> "items <json array>"
//   tooltip               the first item's tooltip title       -> "tooltip <text>"
//   icon                  the first item's icon pixmap         -> "icon <w> <h> <base64 of ARGB32,
//   big-endian>" menu                  its menu's top-level entries         -> "menu <json
//   [{id,label,type}]>" click <label>         a click on the menu entry with that label -> "clicked <label>"
//   activate              a primary click on the icon          -> "activated"
// Events printed unasked: "item <service>" when an item registers, "notify <json>" for each notification.
// It prints "ready" once both names are owned.
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cstdio>

namespace {

void say(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

struct Pixmap {
  int width = 0, height = 0;
  QByteArray bytes;
};
using Pixmaps = QList<Pixmap>;
struct ToolTip {
  QString iconName;
  Pixmaps pixmaps;
  QString title, description;
};
struct MenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<QDBusVariant> children;
};

const QDBusArgument& operator>>(const QDBusArgument& a, Pixmap& p) {
  a.beginStructure();
  a >> p.width >> p.height >> p.bytes;
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const Pixmap& p) {
  a.beginStructure();
  a << p.width << p.height << p.bytes;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ToolTip& t) {
  a.beginStructure();
  a >> t.iconName >> t.pixmaps >> t.title >> t.description;
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const ToolTip& t) {
  a.beginStructure();
  a << t.iconName << t.pixmaps << t.title << t.description;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuLayout& m) {
  a.beginStructure();
  a >> m.id >> m.properties;
  a.beginArray();
  while (!a.atEnd()) {
    QDBusVariant child;
    a >> child;
    m.children << child;
  }
  a.endArray();
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const MenuLayout& m) {
  a.beginStructure();
  a << m.id << m.properties;
  a.beginArray(qMetaTypeId<QDBusVariant>());
  for (const QDBusVariant& c : m.children) a << c;
  a.endArray();
  a.endStructure();
  return a;
}

}  // namespace

Q_DECLARE_METATYPE(Pixmap)
Q_DECLARE_METATYPE(ToolTip)
Q_DECLARE_METATYPE(MenuLayout)

class Watcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
 public:
  Watcher() {
    owners_.setConnection(QDBusConnection::sessionBus());
    owners_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&owners_, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& gone) {
      owners_.removeWatchedService(gone);
      items_.removeIf([&](const QString& item) { return item.section(QLatin1Char('/'), 0, 0) == gone; });
    });
  }
  QStringList items() const { return items_; }
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items_;
  QDBusServiceWatcher owners_;

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    // Items register either a bus name or an object path on their own connection.
    const QString item = service.startsWith(QLatin1Char('/')) ? message.service() + service : service;
    if (!items_.contains(item)) items_ << item;
    // Like a real watcher, forget an item once the program that registered it leaves the bus.
    owners_.addWatchedService(item.section(QLatin1Char('/'), 0, 0));
    say(QStringLiteral("item ") + item);
    Q_EMIT StatusNotifierItemRegistered(item);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierHostRegistered();
};

class Notifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public Q_SLOTS:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
    Q_UNUSED(replaces)
    Q_UNUSED(icon)
    Q_UNUSED(actions)
    Q_UNUSED(hints)
    Q_UNUSED(timeout)
    const QJsonObject note{
        {QStringLiteral("app"), app}, {QStringLiteral("summary"), summary}, {QStringLiteral("body"), body}};
    say(QStringLiteral("notify ") + QString::fromUtf8(QJsonDocument(note).toJson(QJsonDocument::Compact)));
    return ++last_;
  }
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }
  QString GetServerInformation(QString& vendor, QString& version, QString& spec) {
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    spec = QStringLiteral("1.2");
    return QStringLiteral("desktop_host");
  }
  void CloseNotification(uint) {}

 private:
  uint last_ = 0;
};

class Host : public QObject {
  Q_OBJECT
 public:
  explicit Host(Watcher& watcher) : watcher_(watcher) {}

  void command(const QString& line) {
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("items")) {
      say(QStringLiteral("items ") +
          QString::fromUtf8(
              QJsonDocument(QJsonArray::fromStringList(watcher_.items_)).toJson(QJsonDocument::Compact)));
    } else if (verb == QLatin1String("tooltip")) {
      const QVariant v = property("ToolTip");
      ToolTip tip;
      if (v.canConvert<QDBusArgument>()) v.value<QDBusArgument>() >> tip;
      say(QStringLiteral("tooltip ") + tip.title);
    } else if (verb == QLatin1String("icon")) {
      const QVariant v = property("IconPixmap");
      Pixmaps pixmaps;
      if (v.canConvert<QDBusArgument>()) v.value<QDBusArgument>() >> pixmaps;
      // The host picks the size it draws; tests look at the 32-pixel one when there is one.
      Pixmap chosen;
      for (const Pixmap& p : pixmaps)
        if (chosen.width == 0 || p.width == 32) chosen = p;
      say(QStringLiteral("icon %1 %2 %3")
              .arg(chosen.width)
              .arg(chosen.height)
              .arg(QString::fromLatin1(chosen.bytes.toBase64())));
    } else if (verb == QLatin1String("menu")) {
      QJsonArray entries;
      for (const auto& [id, props] : menuEntries())
        entries << QJsonObject{{QStringLiteral("id"), id},
                               {QStringLiteral("label"), props.value(QStringLiteral("label")).toString()},
                               {QStringLiteral("type"), props.value(QStringLiteral("type")).toString()}};
      say(QStringLiteral("menu ") + QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact)));
    } else if (verb == QLatin1String("click")) {
      for (const auto& [id, props] : menuEntries())
        if (props.value(QStringLiteral("label")).toString() == rest) {
          QDBusMessage event = QDBusMessage::createMethodCall(
              service(), menuPath(), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
          event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
          QDBusConnection::sessionBus().call(event);
          say(QStringLiteral("clicked ") + rest);
          return;
        }
      say(QStringLiteral("error no entry ") + rest);
    } else if (verb == QLatin1String("activate")) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          service(), path(), QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
      call << 0 << 0;
      const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
      say(reply.type() == QDBusMessage::ErrorMessage ? QStringLiteral("error ") + reply.errorMessage()
                                                     : QStringLiteral("activated"));
    } else {
      say(QStringLiteral("error unknown command ") + verb);
    }
  }

 private:
  QString item() const { return watcher_.items_.isEmpty() ? QString() : watcher_.items_.first(); }
  QString service() const {
    const QString i = item();
    const int slash = i.indexOf(QLatin1Char('/'));
    return slash < 0 ? i : i.left(slash);
  }
  QString path() const {
    const QString i = item();
    const int slash = i.indexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral("/StatusNotifierItem") : i.mid(slash);
  }
  QVariant property(const QString& name) const {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service(), path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
  }
  QString menuPath() const { return property(QStringLiteral("Menu")).value<QDBusObjectPath>().path(); }
  QList<std::pair<int, QVariantMap>> menuEntries() const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service(), menuPath(), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    call << 0 << 1 << QStringList{QStringLiteral("label"), QStringLiteral("type")};
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QList<std::pair<int, QVariantMap>> out;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return out;
    MenuLayout root;
    reply.arguments().at(1).value<QDBusArgument>() >> root;
    for (const QDBusVariant& child : root.children) {
      MenuLayout entry;
      child.variant().value<QDBusArgument>() >> entry;
      out.append({entry.id, entry.properties});
    }
    return out;
  }

  Watcher& watcher_;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qDBusRegisterMetaType<Pixmap>();
  qDBusRegisterMetaType<Pixmaps>();
  qDBusRegisterMetaType<ToolTip>();
  qDBusRegisterMetaType<MenuLayout>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  Watcher watcher;
  Notifications notifications;
  if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                          QDBusConnection::ExportAllContents) ||
      !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")) ||
      !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    say(QStringLiteral("error cannot own the desktop names: ") + bus.lastError().message());
    return 1;
  }
  Host host(watcher);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray pending;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      QCoreApplication::quit();
      return;
    }
    pending.append(buf, static_cast<int>(n));
    for (int nl; (nl = pending.indexOf('\n')) >= 0;) {
      const QString line = QString::fromUtf8(pending.left(nl)).trimmed();
      pending.remove(0, nl + 1);
      if (!line.isEmpty()) host.command(line);
    }
  });
  say(QStringLiteral("ready"));
  return app.exec();
}

#include "desktop_host.moc"
