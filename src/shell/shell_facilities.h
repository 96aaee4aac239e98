#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "platform/autostart.h"

namespace vocadra::shell {

// What pages may ask of the desktop besides the backend's own commands: application and OS facts,
// exit and restart, opening URLs, start at login, notifications and the deep links the program was
// started with. Each is a command named "shell:<facility>.<operation>".
class ShellFacilities final : public QObject {
  Q_OBJECT
 public:
  struct Process {
    std::filesystem::path executable;           // as it was at start, before any update replaced the file
    std::vector<std::string> startupDeepLinks;  // from this process's own command line
    std::function<void()> beforeRestart;        // lets a new copy become the running one
  };

  explicit ShellFacilities(Process process, QObject* parent = nullptr);

  void addCommands(core::Dispatcher& dispatcher);

  // The opener's rule: http, https, mailto, tel and the microphone privacy settings address only.
  static bool mayOpen(const QString& url);

 private:
  core::CommandResult openUrl(const QString& url);
  void notify(const QString& title, const QString& body, core::Completion done);

  Process process_;
  platform::Autostart autostart_;
};

}  // namespace vocadra::shell
