#include "shell/shell_facilities.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QtGlobal>
#include <algorithm>
#include <utility>

#include "config/build_settings.h"
#include "config/service_origins.h"
#include "core/diagnostic_log.h"
#include "desktop/opener_rules.h"
#include "platform/desktop_session.h"
#include "platform/known_folders.h"
#include "update/updater.h"

namespace vocadra::shell {
namespace {

using core::Args;
using core::CommandResult;

const QString kMicrophoneSettings = QStringLiteral("ms-settings:privacy-microphone");

Json osInfo() {
#if defined(Q_OS_WIN)
  const char *type = "windows", *family = "windows", *platform = "windows", *extension = "exe";
#elif defined(Q_OS_MACOS)
  const char *type = "macos", *family = "unix", *platform = "macos", *extension = "";
#else
  const char *type = "linux", *family = "unix", *platform = "linux", *extension = "";
#endif
  const QString locale = QLocale::system().bcp47Name();
  return Json{{"type", type},
              {"family", family},
              {"version", QSysInfo::productVersion().toStdString()},
              {"platform", platform},
              {"arch", QSysInfo::currentCpuArchitecture().toStdString()},
              {"locale",
               locale.isEmpty() || locale == QLatin1String("C") ? Json(nullptr) : Json(locale.toStdString())},
              {"exeExtension", extension},
              // Where a Wayland desktop keeps global keys from programs, the settings say what to bind.
              {"desktopSession", platform::waylandDesktop()            ? "wayland"
                                 : type == std::string_view("windows") ? "windows"
                                                                       : "x11"}};
}

// The desktop's sound settings, for the one settings address pages open. Nothing when none is known.
bool openSoundSettings() {
  const std::pair<const char*, QStringList> kPanels[] = {
      {"gnome-control-center", {QStringLiteral("sound")}},
      {"systemsettings", {QStringLiteral("kcm_pulseaudio")}},
      {"pavucontrol", {}},
  };
  for (const auto& [program, arguments] : kPanels) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
    if (!path.isEmpty()) return QProcess::startDetached(path, arguments);
  }
  return false;
}

}  // namespace

ShellFacilities::ShellFacilities(Process process, QObject* parent)
    : QObject(parent),
      process_(std::move(process)),
      autostart_(config::kIdentifier, config::kProductName, process_.executable) {}

bool ShellFacilities::mayOpen(const QString& url) {
  if (url == kMicrophoneSettings) return true;
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !parsed.host().isEmpty();
  return scheme == QLatin1String("mailto") || scheme == QLatin1String("tel");
}

CommandResult ShellFacilities::openUrl(const QString& url) {
  if (!mayOpen(url))
    return CommandResult::failure("opener: only http, https, mailto and tel addresses can be opened: " +
                                  url.toStdString());
  if (url == kMicrophoneSettings) {
    if (!openSoundSettings()) core::logLine("[opener] no sound settings known on this desktop");
    return CommandResult::success();
  }
  // Only the usual mail fields go to the mail program: an "attach=" from a page would send a file away.
  const QString opened = QUrl(url, QUrl::StrictMode).scheme().toLower() == QLatin1String("mailto")
                             ? QString::fromStdString(desktop::mailtoWithUsualFieldsOnly(url.toStdString()))
                             : url;
  if (!QDesktopServices::openUrl(QUrl(opened, QUrl::StrictMode)))
    return CommandResult::failure("opener: the desktop could not open " + url.toStdString());
  return CommandResult::success();
}

void ShellFacilities::notify(const QString& title, const QString& body, core::Completion done) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call << QString::fromUtf8(config::kProductName) << 0u << QString() << title << body << QStringList()
       << QVariantMap() << -1;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return done(CommandResult::failure("notification: no session bus to show it on"));
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [done = std::move(done)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
              // The page shows it in the main window instead; saying why once is enough.
              static bool told = false;
              if (!std::exchange(told, true))
                core::logLine("[notify] the desktop shows no notifications (" +
                              reply.error().name().toStdString() + "): they are shown in the main window");
              return done(CommandResult::failure("notification: " + reply.error().message().toStdString()));
            }
            done(CommandResult::success());
          });
}

void ShellFacilities::addCommands(core::Dispatcher& d) {
  d.addSync("shell:app.info", [packageManaged = update::packageManaged(process_.executable)](const Args&) {
    return CommandResult::success(Json{{"name", config::kProductName},
                                       {"version", config::kVersion},
                                       {"identifier", config::kIdentifier},
                                       {"shellVersion", qVersion()},
                                       {"apiOrigin", config::apiOrigin()},
                                       {"siteOrigin", config::siteOrigin()},
                                       {"packageManaged", packageManaged}});
  });
  d.addSync("shell:os.info", [](const Args&) { return CommandResult::success(osInfo()); });

  d.addSync("shell:process.exit", [](const Args& a) {
    const int code =
        static_cast<int>(std::min<std::uint64_t>(a.optionalUnsignedInteger("code").value_or(0), 255));
    // After the reply has gone out, so the page is not left waiting on a call that never ends.
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
    return CommandResult::success();
  });
  d.addSync("shell:process.restart", [this](const Args&) {
    if (process_.beforeRestart) process_.beforeRestart();
    if (!QProcess::startDetached(QString::fromStdString(process_.executable.string()), {}))
      return CommandResult::failure("process: could not start " + process_.executable.string());
    core::logLine("[shell] restarting");
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    return CommandResult::success();
  });

  d.addSync("shell:opener.open_url",
            [this](const Args& a) { return openUrl(QString::fromStdString(a.text("url"))); });
  d.addSync("shell:opener.reveal", [](const Args& a) {
    // Pages show the program's own files (recordings, the log); anything else stays unseen, and its
    // existence is not even confirmed.
    const auto appFolder = platform::localAppDataFolder();
    if (!appFolder || !desktop::liesInside(a.text("path"), *appFolder / config::kIdentifier))
      return CommandResult::failure("opener: only the program's own files can be shown");
    const QFileInfo file(QString::fromStdString(a.text("path")));
    if (!file.exists())
      return CommandResult::failure("opener: no such file: " + file.filePath().toStdString());
    const QString folder = file.isDir() ? file.absoluteFilePath() : file.absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
      return CommandResult::failure("opener: the desktop could not open " + folder.toStdString());
    return CommandResult::success();
  });

  d.addSync("shell:autostart.is_enabled", [this](const Args&) {
    const auto state = autostart_.isEnabled();
    if (const auto* error = std::get_if<std::string>(&state))
      return CommandResult::failure("autostart: " + *error);
    return CommandResult::success(std::get<bool>(state));
  });
  d.addSync("shell:autostart.enable", [this](const Args&) {
    if (auto error = autostart_.enable()) return CommandResult::failure("autostart: " + *error);
    return CommandResult::success();
  });
  d.addSync("shell:autostart.disable", [this](const Args&) {
    if (auto error = autostart_.disable()) return CommandResult::failure("autostart: " + *error);
    return CommandResult::success();
  });

  // The desktop has no permission model for notifications: they are always allowed.
  d.addSync("shell:notification.permission", [](const Args&) { return CommandResult::success("granted"); });
  d.addSync("shell:notification.request_permission",
            [](const Args&) { return CommandResult::success("granted"); });
  d.addDeferred("shell:notification.show", [this](const Args& a, core::Completion done) {
    const QString title = QString::fromStdString(a.text("title"));
    const QString body = QString::fromStdString(a.optionalText("body").value_or(""));
    notify(title, body, std::move(done));
  });

  d.addSync("shell:deep_link.current",
            [this](const Args&) { return CommandResult::success(Json(process_.startupDeepLinks)); });
}

}  // namespace vocadra::shell
