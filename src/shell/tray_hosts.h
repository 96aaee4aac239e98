#pragma once

#include <QObject>
#include <memory>

#include "platform/system_tray.h"

namespace vocadra::shell {

// Whether anything on this desktop shows a tray icon: a StatusNotifierItem host, the panels that speak
// the D-Bus tray protocol (KDE, Xfce, LXQt, GNOME with its extension…), or a system tray of the older X11
// kind. Followed for the program's life: a panel often starts after the programs a session starts.
class TrayHosts final : public QObject {
  Q_OBJECT
 public:
  explicit TrayHosts(QObject* parent = nullptr);
  ~TrayHosts() override;

  bool present() const { return statusNotifierHost_ || (embedded_ && embedded_->present()); }

 Q_SIGNALS:
  // Whenever present() may have changed.
  void changed();

 private Q_SLOTS:
  void askWatcher();
  void watcherGone();

 private:
  bool statusNotifierHost_ = false;
  std::unique_ptr<platform::SystemTrayWatch> embedded_;
};

}  // namespace vocadra::shell
