#include "shell/shell.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>

#include "config/build_settings.h"
#include "config/content_policy.h"
#include "config/service_origins.h"
#include "core/diagnostic_log.h"
#include "desktop/call_detection.h"
#include "desktop/command_line.h"
#include "desktop/deep_link_args.h"
#include "desktop/device_hash_command.h"
#include "desktop/diagnostic_commands.h"
#include "desktop/session_tokens.h"
#include "paste/paste_command.h"
#include "platform/desktop_session.h"
#include "platform/device_use.h"
#include "platform/focused_window.h"
#include "platform/known_folders.h"
#include "platform/machine_id.h"
#include "platform/update_install.h"
#include "platform/url_scheme.h"
#include "shell/app_window.h"
#include "shell/global_shortcuts.h"
#include "shell/page_bridge.h"
#include "shell/page_http.h"
#include "shell/page_scheme.h"
#include "shell/shell_facilities.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/tray_hosts.h"
#include "shell/window_facility.h"

#include <filesystem>
#include <thread>

// Resources compiled into a static library are only linked in when something names them.
static void initResources() {
  Q_INIT_RESOURCE(shell);
  Q_INIT_RESOURCE(pages);
}

namespace vocadra::shell {
namespace {

std::optional<QString> readResource(const QString& path, QString& out) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QStringLiteral("resource %1 is missing from the program").arg(path);
  out = QString::fromUtf8(file.readAll());
  return std::nullopt;
}

QString jsString(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QLatin1Char('"') + out + QLatin1Char('"');
}

// A file path for the platform layer. Windows reads a narrow path in the local code page, not UTF-8, so
// there it goes wide, or an install folder with Cyrillic letters would not be found.
std::filesystem::path filePath(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(path.toStdString());
#endif
}

std::vector<std::string> utf8(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& text : list) out.push_back(text.toStdString());
  return out;
}

}  // namespace

Shell::Shell(StartInfo start, SingleInstance& instance)
    : credentials_(platform::makeCredentialStore()), start_(std::move(start)), instance_(instance) {
  initResources();
}

Shell::~Shell() {
  closeWindows();
  delete tray_;  // joins its timer threads before the event bus goes
  tray_ = nullptr;
}

void Shell::closeWindows() {
  for (AppWindow* w : windows_) delete w;
  windows_.clear();
  delete profile_;  // after its pages
  profile_ = nullptr;
}

std::optional<QString> Shell::build() {
  QString channelScript, bootScript;
  if (auto error = readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"), channelScript)) return error;
  if (auto error = readResource(QStringLiteral(":/shell/bridge_boot.js"), bootScript)) return error;
  bootScript_ = channelScript + QLatin1Char('\n') + bootScript;

  // One named, persistent profile for all windows, so page storage and its events are shared.
  profile_ = new QWebEngineProfile(QStringLiteral("vocadra"), this);
  if (profile_->isOffTheRecord()) return QStringLiteral("the web profile cannot be stored on disk");
  // The ready sound plays after a dictation started by a key anywhere on the desktop, never after a
  // click in the page, and the history copies texts from its own buttons: only our own pages run here.
  profile_->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  profile_->installUrlSchemeHandler(
      kAppScheme,
      new PageSchemeHandler(QByteArray::fromStdString(config::pageContentSecurityPolicy()), profile_));

  watchCompositor();
  desktop::addDiagnosticCommands(dispatcher_, core::diagnosticLog());
  desktop::addSessionTokenCommands(dispatcher_, *credentials_);
  desktop::addDeviceHashCommand(dispatcher_, platform::readMachineIdentifier);

  hotkeys_ = std::make_unique<hotkey::HotkeyService>(
      bus_, core::diagnosticLog(),
      hotkey::HotkeyService::Platform{platform::makeKeyboardHook, platform::makeKeyInjector});
  hotkeys_->addCommands(dispatcher_);

  audio_ = platform::makeAudioHost();
  dictation_ = std::make_unique<audio::DictationRecorder>(bus_, core::diagnosticLog(), *audio_);
  dictation_->addCommands(dispatcher_);
  const auto journals = audio::journalFolder(platform::localAppDataFolder());
  meetings_ = std::make_unique<audio::MeetingRecorder>(core::diagnosticLog(), *audio_,
                                                       audio::JournalOptions{.folder = journals});
  meetings_->addCommands(dispatcher_);
  keptDictations_ = std::make_unique<audio::KeptDictations>(
      core::diagnosticLog(), audio::keptDictationsFolder(platform::localAppDataFolder()),
      [this] { return dictation_->lastWav(); });
  keptDictations_->addCommands(dispatcher_);
  audioCache_ = std::make_unique<audio::AudioCache>(
      core::diagnosticLog(), audio::audioCacheFolder(platform::localAppDataFolder()),
      [this] { return meetings_->copyLastWav(); }, audio::AudioCache::Clock{},
      audio::AudioCache::Journals{journals, [this] { return meetings_->journalInProgress(); }},
      keptDictations_.get());
  audioCache_->addCommands(dispatcher_);

  dictationUpload_ = std::make_unique<net::DictationUpload>(
      bus_, core::diagnosticLog(), [this] { return dictation_->lastWav(); }, net::makeCurlHttpClient,
      net::kDictationIdleTimeout,
      net::DictationUpload::Kept{
          [this](const std::string& account, const std::string& id) {
            return keptDictations_->recording(account, id);
          },
          [this](const std::string& account, const std::string& message, const Json& settings,
                 std::span<const std::uint8_t> wav) -> std::optional<std::string> {
            auto kept = keptDictations_->keep(account, message, settings, wav);
            if (auto* error = std::get_if<std::string>(&kept)) return *error;
            return std::nullopt;
          }});
  dictationUpload_->addCommands(dispatcher_);
  meetingUpload_ = std::make_unique<net::MeetingUpload>(
      bus_, core::diagnosticLog(),
      net::MeetingUpload::Wav{
          [this] { return meetings_->takeLastWav(); },
          [this](net::MeetingUpload::WavBytes wav) { meetings_->putBackLastWav(std::move(wav)); }},
      net::makeCurlHttpClient, [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  meetingUpload_->addCommands(dispatcher_);

  facilities_ =
      new ShellFacilities({filePath(start_.executable), desktop::deepLinkArguments(utf8(start_.arguments)),
                           [this] { instance_.release(); }},
                          this);
  facilities_->addCommands(dispatcher_);
  windowFacility_ = new WindowFacility([this](const QString& label) { return window(label); }, bus_, this);
  windowFacility_->addCommands(dispatcher_);
  storeFiles_ = std::make_unique<desktop::StoreFiles>(
      core::diagnosticLog(), desktop::storeFilesFolder(platform::localAppDataFolder()));
  storeFiles_->addCommands(dispatcher_);
#ifdef Q_OS_WIN
  const char* updatePlatform = "windows";
#else
  const char* updatePlatform = "linux";
#endif
  updater_ = std::make_unique<update::Updater>(
      bus_, core::diagnosticLog(), config::kVersion,
      config::apiOrigin() + "/v1/updates/" + updatePlatform + "/latest", config::kUpdaterPublicKey,
      net::makeCurlHttpClient,
      [exe = filePath(start_.executable)](std::string_view bytes) {
        return platform::installUpdate(bytes, exe);
      },
      std::vector<std::string>{config::apiOrigin(), config::siteOrigin()},
      update::packageManaged(filePath(start_.executable)));
  updater_->addCommands(dispatcher_);
  desktop::addCallDetectionCommand(dispatcher_, platform::makeDeviceUseReader());

  http_ = new PageHttp({config::apiOrigin(), config::siteOrigin()}, this);
  http_->addCommands(dispatcher_);

  clipboard_ = platform::makeClipboard();
  pasteKeys_ = platform::makeKeyInjector();
  paste::addPasteCommand(
      dispatcher_, {.clipboard = *clipboard_,
                    .keys = *pasteKeys_,
                    .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
                    .focusedWindow = platform::focusedWindow,
                    .log = core::logLine});
  return std::nullopt;
}

void Shell::keepDictationsBeingSent() {
  if (!dictationUpload_) return;
  if (const std::size_t kept = dictationUpload_->keepUnsentAtQuit())
    core::logLine("[shell] quitting: " + std::to_string(kept) +
                  " dictation(s) being sent kept on the device");
}

std::optional<QString> Shell::createWindows() {
  for (const config::WindowSpec& spec : config::windowSet())
    if (auto error = createWindow(spec)) return error;
  return std::nullopt;
}

std::optional<QString> Shell::createWindow(const config::WindowSpec& spec) {
  const QString page = QString::fromStdString(spec.page);
  if (!QFile::exists(PageSchemeHandler::resourcePath(page)))
    return QStringLiteral("window \"%1\": page %2 is not built into the program")
        .arg(QString::fromStdString(spec.label), page);

  // Each page of the window (the first, and a fresh one whenever its process ended) gets its own bridge
  // and channel, owned by the page, so nothing of a dead page outlives it.
  auto setUpPage = [this, label = QString::fromStdString(spec.label)](AppPage* page) {
    auto* bridge = new PageBridge(label, page, dispatcher_, bus_, page);
    bus_.attach(bridge);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("bridge"), bridge);
    page->setWebChannel(channel);

    QWebEngineScript script;
    script.setName(QStringLiteral("vocadra-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    // Wrapped in a function so nothing but window.__vocadra__ lands in the page's global scope.
    script.setSourceCode(QStringLiteral("(function (VOCADRA_WINDOW_LABEL) {\n") + bootScript_ +
                         QStringLiteral("\n})(%1);").arg(jsString(label)));
    page->scripts().insert(script);
  };
  auto* window = new AppWindow(spec, profile_, setUpPage);
  window->setComposited(composited());
  windows_.push_back(window);
  windowFacility_->watch(window);
  if (spec.label == "main") window->setCloseAction([this, window] { closeMain(window); });
  window->open();
  if (spec.visibleAtStart) window->show();
  return std::nullopt;
}

void Shell::closeMain(AppWindow* main) {
  // Closing the main window only hides it and the program goes on in the tray. Where no tray host
  // shows the icon a hidden window could not be brought back, so it is only minimised there. Asked at
  // every close: a panel started later brings the usual behaviour back.
  if (tray_->built() && trayHosts_->present()) {
    main->hide();
    return;
  }
  main->showMinimized();
  if (!toldNoTray_) {
    toldNoTray_ = true;
    core::logLine("[tray] no tray host: closing the main window minimises it instead of hiding it");
  }
  bus_.emitTo(QStringLiteral("main"), "window:minimised-without-tray", nullptr);
}

// Only an X11 desktop can lack a compositing manager: Wayland compositors and Windows compose every window.
void Shell::watchCompositor() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  compositor_ = platform::watchCompositor([this](bool composited) {
    QMetaObject::invokeMethod(
        this,
        [this, composited] {
          core::logLine(composited
                            ? "[shell] a compositing manager started: see-through windows are whole again"
                            : "[shell] the compositing manager stopped: see-through windows now show "
                              "only what their pages draw");
          for (AppWindow* w : windows_) w->setComposited(composited);
        },
        Qt::QueuedConnection);
  });
}

std::optional<QString> Shell::setUp() {
  std::optional<std::filesystem::path> logFolder;
  if (auto root = platform::localAppDataFolder()) logFolder = *root / config::kIdentifier / "logs";
  core::diagnosticLog().startUp(logFolder);
  core::logLine(platform::describeDesktopSession());
  if (platform::waylandDesktop())
    new GlobalShortcuts(
        [this](const QString& action) {
          core::logLine("[shell] GlobalShortcuts portal: dictation " + action.toStdString());
          bus_.emitTo(QStringLiteral("main"), "remote-control",
                      Json{{"target", "dictation"}, {"action", action.toStdString()}});
        },
        this);
  if (!composited())
    core::logLine(
        "[shell] no compositing manager on this desktop: see-through windows show only what their "
        "pages draw");

  tray_ = new Tray(
      bus_, [this] { restoreMain(); }, QApplication::windowIcon());
  bus_.listen("tray:state", [this](const Json& payload) { tray_->setState(payload); });
  trayHosts_ = new TrayHosts(this);
  connect(trayHosts_, &TrayHosts::changed, this, [this] {
    if (!trayHosts_->present() || tray_->built()) return;
    core::logLine("[tray] a tray host started: the icon is shown");
    tray_->build();
  });
  if (trayHosts_->present())
    tray_->build();
  else
    core::logLine("[tray] no tray host on this desktop yet; the icon appears when one starts");

  // Failing to register the scheme costs only the links from the browser; the program runs on.
  if (auto error = platform::registerUrlSchemes({"vocadra"}, config::kIdentifier, config::kProductName,
                                                filePath(start_.executable)))
    core::logLine("[deep-link] scheme not registered: " + *error);

  instance_.serve([this](const QStringList& arguments, const QString&) { secondStart(arguments); });
  return std::nullopt;
}

void Shell::showMain(AppWindow* main) {
  // A page that kept ending was left alone; a user asking for the window gives it another chance.
  main->reviveIfGivenUp();
  main->show();
  main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
  main->raise();
  main->activateWindow();
}

void Shell::restoreMain() {
  if (AppWindow* main = window(QStringLiteral("main"))) return showMain(main);
  const config::WindowSpec* spec = config::findWindow("main");
  if (!spec) return;
  if (!QFile::exists(PageSchemeHandler::resourcePath(QString::fromStdString(spec->page)))) {
    core::logLine("[tray] window config invalid: page " + spec->page + " is not built into the program");
    return;
  }
  if (auto error = createWindow(*spec))
    core::logLine("[tray] rebuild main window failed: " + error->toStdString());
}

void Shell::secondStart(const QStringList& arguments) {
  const desktop::CommandLine line = desktop::parseCommandLine(utf8(arguments));
  if (line.kind == desktop::CommandLine::Kind::Remote) {
    // Not brought forward: a dictation's text is meant for the window the user is typing in.
    core::logLine("[shell] remote control: " + line.target + " " + line.action);
    bus_.emitTo(QStringLiteral("main"), "remote-control",
                Json{{"target", line.target}, {"action", line.action}});
    return;
  }
  // Brought forward, never re-created here: only the tray does that.
  if (AppWindow* main = window(QStringLiteral("main"))) showMain(main);
  for (const std::string& link : desktop::deepLinkArguments(utf8(arguments)))
    bus_.emit("deep-link-received", link);
}

AppWindow* Shell::window(const QString& label) const {
  for (AppWindow* w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

}  // namespace vocadra::shell
