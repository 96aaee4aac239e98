#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "core/dispatcher.h"

namespace vocadra::shell {

class AppWindow;
class EventBus;

// Pages act on the program's windows by label: show and hide them, size and place them in logical or
// physical pixels, keep them on top, let clicks pass through them, start a drag, say which parts of a
// see-through window the page draws on (a desktop that composes no windows shows only those), and ask
// about monitors.
// Commands are named "shell:window.<operation>"; a window's own page hears "window:moved" when it moves.
// UI thread only.
class WindowFacility final : public QObject {
  Q_OBJECT
 public:
  using Lookup = std::function<AppWindow*(const QString& label)>;

  WindowFacility(Lookup lookup, EventBus& bus, QObject* parent = nullptr);

  void addCommands(core::Dispatcher& dispatcher);
  // Starts reporting the window's moves to its page.
  void watch(AppWindow* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Lookup lookup_;
  EventBus& bus_;
};

}  // namespace vocadra::shell
