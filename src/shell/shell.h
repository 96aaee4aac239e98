#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "credential_store.h"
#include "dispatcher.h"
#include "event_bus.h"
#include "task_pool.h"

class QWebEngineProfile;

namespace vocadra::shell {

class AppWindow;

// Everything the process holds for its whole life: the web profile, the windows, the command dispatcher
// and the event bus.
class Shell final : public QObject {
  Q_OBJECT
 public:
  Shell();
  ~Shell() override;

  // Builds the application from its compiled configuration; an error text on failure.
  std::optional<QString> build();
  // Creates the configured windows in order; an error text on failure.
  std::optional<QString> createWindows();
  // The setup routine, run once the windows exist.
  std::optional<QString> setUp();

  AppWindow* window(const QString& label) const;

  // Where subsystems add their commands and raise their events.
  core::Dispatcher& dispatcher() { return dispatcher_; }
  core::EventSink& events() { return bus_; }

 private:
  core::TaskPool pool_;
  core::Dispatcher dispatcher_{pool_};
  EventBus bus_;
  std::unique_ptr<platform::CredentialStore> credentials_;
  QWebEngineProfile* profile_ = nullptr;
  QString bootScript_;
  std::vector<AppWindow*> windows_;
};

}  // namespace vocadra::shell
