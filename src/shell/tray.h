#pragma once

#include <QIcon>
#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/event_sink.h"
#include "core/json.h"

class QMenu;
class QSystemTrayIcon;

namespace vocadra::shell {

// The notification-area icon "vocadra-tray": a coloured disc and tooltip for the state the main page
// sends, the main window back on a left click, and the ten-entry menu on a right click.
class Tray final : public QObject {
  Q_OBJECT
 public:
  Tray(core::EventSink& events, std::function<void()> restoreMain, QIcon defaultIcon,
       QObject* parent = nullptr);
  ~Tray() override;

  // Builds the menu and the icon and shows it. Qt settles which kind of tray it talks to when the first
  // icon is made, so this waits until a tray host runs (see TrayHosts).
  void build();
  bool built() const { return icon_ != nullptr; }
  // The "tray:state" handler: the page's state, as the event's JSON payload; kept until the icon is built.
  void setState(const Json& payload);
  // A menu entry chosen, by id.
  void choose(const QString& id);

  QSystemTrayIcon* icon() const { return icon_; }

 private:
  void startTestRecording();

  core::EventSink& events_;
  std::function<void()> restoreMain_;
  QIcon defaultIcon_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
  Json state_;

  // Timer threads of the three-second test recording; stopped and joined when the tray goes, so none
  // outlives the event sink it raises events on.
  std::mutex timersMutex_;
  std::condition_variable_any timersWake_;
  std::vector<std::jthread> timers_;
};

}  // namespace vocadra::shell
