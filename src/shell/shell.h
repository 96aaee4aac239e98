#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "audio/cache.h"
#include "audio/dictation_recorder.h"
#include "audio/kept_dictations.h"
#include "audio/meeting_recorder.h"
#include "config/window_set.h"
#include "core/dispatcher.h"
#include "core/task_pool.h"
#include "desktop/store_files.h"
#include "hotkey/service.h"
#include "net/dictation_upload.h"
#include "net/meeting_upload.h"
#include "platform/audio_host.h"
#include "platform/clipboard.h"
#include "platform/compositor.h"
#include "platform/credential_store.h"
#include "platform/key_injection.h"
#include "shell/event_bus.h"
#include "update/updater.h"

class QWebEngineProfile;

namespace vocadra::shell {

class AppWindow;
class PageHttp;
class ShellFacilities;
class SingleInstance;
class Tray;
class TrayHosts;
class WindowFacility;

// What the process was started with.
struct StartInfo {
  QString executable;     // the program file as it was at start
  QStringList arguments;  // the raw command line, the program path first
};

// Everything the process holds for its whole life: the web profile, the windows, the command dispatcher
// and the event bus.
class Shell final : public QObject {
  Q_OBJECT
 public:
  Shell(StartInfo start, SingleInstance& instance);
  ~Shell() override;

  // Builds the application from its compiled configuration; an error text on failure.
  std::optional<QString> build();
  // Creates the configured windows in order; an error text on failure.
  std::optional<QString> createWindows();
  // The setup routine, run once the windows exist.
  std::optional<QString> setUp();

  AppWindow* window(const QString& label) const;

  // Brings the main window to the user: shown, un-minimised, focused; re-created from its configuration
  // when it no longer exists.
  void restoreMain();
  void closeMain(AppWindow* main);
  // A later start of the program handed its command line over.
  void secondStart(const QStringList& arguments);
  Tray* tray() const { return tray_; }

  // Closes the windows and the web profile, which writes out page storage. Called when the event loop
  // has ended.
  void closeWindows();
  // Keeps the dictations still being sent, for the accounts that sent them; called on the way out, which
  // waits for no request.
  void keepDictationsBeingSent();
  // Asynchronous commands (uploads) still running.
  std::size_t tasksInFlight() { return pool_.active(); }

  // Where subsystems add their commands and raise their events.
  core::Dispatcher& dispatcher() { return dispatcher_; }
  core::EventSink& events() { return bus_; }

 private:
  core::TaskPool pool_;  // idle when it goes: main leaves at once while a task still runs
  core::Dispatcher dispatcher_{pool_};
  EventBus bus_;
  std::unique_ptr<platform::CredentialStore> credentials_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  std::unique_ptr<platform::KeyInjector> pasteKeys_;  // one paste at a time, on a pool thread
  std::unique_ptr<hotkey::HotkeyService> hotkeys_;    // after bus_: its event thread emits there
  std::unique_ptr<platform::AudioHost> audio_;
  std::unique_ptr<audio::DictationRecorder> dictation_;  // after bus_ and audio_, which its threads use
  std::unique_ptr<audio::MeetingRecorder> meetings_;
  std::unique_ptr<audio::KeptDictations> keptDictations_;  // before the cache and the upload that use it
  std::unique_ptr<audio::AudioCache> audioCache_;
  std::unique_ptr<net::DictationUpload> dictationUpload_;
  std::unique_ptr<net::MeetingUpload> meetingUpload_;
  std::unique_ptr<desktop::StoreFiles> storeFiles_;
  std::unique_ptr<update::Updater> updater_;
  std::unique_ptr<platform::CompositorWatch> compositor_;  // its thread posts to this object
  std::optional<QString> createWindow(const config::WindowSpec& spec);
  void showMain(AppWindow* main);
  void watchCompositor();
  bool composited() const { return !compositor_ || compositor_->composited(); }

  StartInfo start_;
  SingleInstance& instance_;
  Tray* tray_ = nullptr;            // after bus_: its timer threads raise events there
  TrayHosts* trayHosts_ = nullptr;  // a child
  bool toldNoTray_ = false;
  ShellFacilities* facilities_ = nullptr;
  WindowFacility* windowFacility_ = nullptr;
  PageHttp* http_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  QString bootScript_;
  std::vector<AppWindow*> windows_;
};

}  // namespace vocadra::shell
