#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace vocadra::shell {

// The dictation key through the desktop's GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts:
// KDE 5.27+, GNOME 48+), for Wayland desktops, where no program sees other windows' keys. One session for
// the life of the program; the desktop lets the user choose the trigger (it asks when the shortcut is
// bound the first time). Its press and release come as `dictation start` and `stop`, the same actions the
// remote-control command hands over, so holding the shortcut is push-to-talk. Where the portal is missing
// nothing happens beyond one log line.
class GlobalShortcuts final : public QObject {
  Q_OBJECT
 public:
  // `act` gets "start" on the shortcut's press and "stop" on its release, on the UI thread.
  GlobalShortcuts(std::function<void(const QString& action)> act, QObject* parent);

 private Q_SLOTS:
  void onResponse(uint code, const QVariantMap& results);
  void onShortcut(const QDBusMessage& message);

 private:
  void request(const QString& method, const QList<QVariant>& arguments, const QString& token);

  std::function<void(const QString&)> act_;
  QString session_;
  QString pending_;  // the request whose Response comes next: "CreateSession" or "BindShortcuts"
  QString requestPath_;
};

}  // namespace vocadra::shell
