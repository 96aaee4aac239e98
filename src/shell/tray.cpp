#include "shell/tray.h"

#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <chrono>

#include "desktop/tray_appearance.h"

namespace vocadra::shell {
namespace {

struct Entry {
  const char* id;  // nullptr: a separator
  const char* label;
};

constexpr Entry kMenu[] = {
    {"record", "Записать (тест 3 с)"}, {nullptr, nullptr},
    {"nav:history", "История"},        {"nav:meetings", "Созвоны"},
    {"nav:inperson", "Встречи"},       {"nav:notes", "Заметки"},
    {"settings", "Настройки"},         {nullptr, nullptr},
    {"about", "О программе"},          {"quit", "Выйти"},
};

QIcon discIcon(desktop::Rgb colour) {
  // The image shares the pixel array only while it is converted; the pixmap owns a copy.
  const desktop::TrayDisc pixels = desktop::trayDisc(colour);
  const QImage image(pixels.data(), desktop::kTrayDiscSize, desktop::kTrayDiscSize,
                     desktop::kTrayDiscSize * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image.copy()));
}

}  // namespace

Tray::Tray(core::EventSink& events, std::function<void()> restoreMain, QIcon defaultIcon, QObject* parent)
    : QObject(parent),
      events_(events),
      restoreMain_(std::move(restoreMain)),
      defaultIcon_(std::move(defaultIcon)) {}

Tray::~Tray() {
  {
    std::lock_guard lock(timersMutex_);
    for (auto& timer : timers_) timer.request_stop();
  }
  timersWake_.notify_all();
  timers_.clear();  // joins
  delete icon_;
}

void Tray::build() {
  if (icon_) return;
  menu_ = std::make_unique<QMenu>();
  for (const Entry& entry : kMenu) {
    if (!entry.id) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString::fromUtf8(entry.label));
    const QString id = QString::fromUtf8(entry.id);
    action->setObjectName(id);
    connect(action, &QAction::triggered, this, [this, id] { choose(id); });
  }

  icon_ = new QSystemTrayIcon(defaultIcon_);
  icon_->setObjectName(QStringLiteral("vocadra-tray"));
  icon_->setToolTip(QStringLiteral("Vocadra"));
  icon_->setContextMenu(menu_.get());
  // Only a left click (released) brings the window back; the menu belongs to the right click.
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) restoreMain_();
  });
  if (!state_.is_null()) setState(state_);
  icon_->show();
}

void Tray::setState(const Json& payload) {
  state_ = payload;
  if (!icon_) return;
  const std::string state =
      desktop::trayStateText(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  const desktop::TrayAppearance appearance = desktop::trayAppearance(state);
  icon_->setToolTip(QString::fromStdString(appearance.tooltip));
  icon_->setIcon(appearance.disc ? discIcon(*appearance.disc) : defaultIcon_);
}

void Tray::choose(const QString& id) {
  static const std::pair<const char*, const char*> kSections[] = {{"nav:history", "history"},
                                                                  {"nav:meetings", "meetings"},
                                                                  {"nav:inperson", "inperson"},
                                                                  {"nav:notes", "notes"}};
  if (id == QLatin1String("quit")) {
    QCoreApplication::exit(0);
  } else if (id == QLatin1String("about")) {
    restoreMain_();
    events_.emit("open-about", nullptr);
  } else if (id == QLatin1String("settings")) {
    restoreMain_();
    events_.emit("open-settings", nullptr);
  } else if (id == QLatin1String("record")) {
    events_.emit("dictation:start", nullptr);
    startTestRecording();
  } else {
    for (const auto& [entry, section] : kSections)
      if (id == QLatin1String(entry)) {
        restoreMain_();
        events_.emit("navigate", section);
      }
  }
}

void Tray::startTestRecording() {
  std::lock_guard lock(timersMutex_);
  timers_.emplace_back([this](std::stop_token stop) {
    {
      std::unique_lock wait(timersMutex_);
      timersWake_.wait_for(wait, stop, std::chrono::seconds(3), [] { return false; });
    }
    if (stop.stop_requested()) return;  // the program is quitting
    events_.emit("dictation:stop", nullptr);
  });
}

}  // namespace vocadra::shell
