#include "shell/window_facility.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "desktop/window_shape.h"
#include "shell/app_window.h"
#include "shell/event_bus.h"

namespace vocadra::shell {
namespace {

using core::Args;
using core::CommandResult;

// What a window operation needs, or the reason the call fails.
struct Target {
  AppWindow* window = nullptr;
  std::string error;
};

// Qt places and sizes windows in logical pixels; physical ones are those times the screen's ratio.
double ratioOf(const AppWindow* w) {
  const double r = w->devicePixelRatioF();
  return r > 0 ? r : 1.0;
}

int toLogical(double value, double ratio) {
  return static_cast<int>(std::lround(value / ratio));
}
int toPhysical(int value, double ratio) {
  return static_cast<int>(std::lround(value * ratio));
}

Json monitor(const QScreen* screen) {
  if (!screen) return nullptr;
  const double ratio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
  const QRect g = screen->geometry();
  return Json{{"name", screen->name().toStdString()},
              {"position", {{"x", toPhysical(g.x(), ratio)}, {"y", toPhysical(g.y(), ratio)}}},
              {"size", {{"width", toPhysical(g.width(), ratio)}, {"height", toPhysical(g.height(), ratio)}}},
              {"scaleFactor", ratio}};
}

Json outerPosition(const AppWindow* w) {
  const double ratio = ratioOf(w);
  const QPoint p = w->frameGeometry().topLeft();
  return Json{{"x", toPhysical(p.x(), ratio)}, {"y", toPhysical(p.y(), ratio)}};
}

// "logical" (the default) or "physical".
bool physicalUnit(const Args& a) {
  const std::string unit = a.optionalText("unit").value_or("logical");
  if (unit == "physical") return true;
  if (unit != "logical")
    throw core::ArgumentError(core::argumentError(
        a.command(), "unit", "expected \"logical\" or \"physical\", got \"" + unit + "\""));
  return false;
}

// "parts": [{x, y, width, height, radius?}, …] in logical pixels of the window.
QRegion drawnParts(const Args& a) {
  const Json& list = a.value("parts");
  if (!list.is_array())
    throw core::ArgumentError(core::argumentError(a.command(), "parts", "expected a list of rectangles"));
  std::vector<desktop::RoundedRect> parts;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = "parts[" + std::to_string(i) + "].";
    if (!list[i].is_object())
      throw core::ArgumentError(core::argumentError(a.command(), at, "expected a rectangle"));
    const Args part(a.command(), list[i], at);
    parts.push_back({part.number("x"), part.number("y"), part.number("width"), part.number("height"),
                     list[i].contains("radius") ? part.number("radius") : 0.0});
  }
  QRegion region;
  for (const desktop::PixelRect& r : desktop::coveredPixels(parts))
    region += QRect(r.x, r.y, r.width, r.height);
  return region;
}

}  // namespace

WindowFacility::WindowFacility(Lookup lookup, EventBus& bus, QObject* parent)
    : QObject(parent), lookup_(std::move(lookup)), bus_(bus) {}

void WindowFacility::watch(AppWindow* window) {
  window->installEventFilter(this);
}

bool WindowFacility::eventFilter(QObject* watched, QEvent* event) {
  // Only moves of a window on screen: Qt also sends one just before a window is first shown, with the
  // position it had while hidden, and a page that remembers where its window was left must not take
  // that for a place the window has been.
  if (event->type() == QEvent::Move)
    if (auto* window = dynamic_cast<AppWindow*>(watched); window && window->isVisible())
      bus_.emitTo(window->label(), "window:moved", outerPosition(window));
  return QObject::eventFilter(watched, event);
}

void WindowFacility::addCommands(core::Dispatcher& d) {
  // Every operation on one window: the label is read first, a missing window fails in words.
  auto on = [this, &d](const char* operation, std::function<CommandResult(AppWindow*, const Args&)> act) {
    d.addSync(std::string("shell:window.") + operation, [this, act = std::move(act)](const Args& a) {
      const std::string label = a.text("label");
      AppWindow* window = lookup_(QString::fromStdString(label));
      if (!window) return CommandResult::failure("window: no window labelled '" + label + "'");
      return act(window, a);
    });
  };

  on("show", [](AppWindow* w, const Args&) {
    w->reviveIfGivenUp();
    // A main window minimised for want of a tray is shown as it was left, not kept on the taskbar.
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    return CommandResult::success();
  });
  on("hide", [](AppWindow* w, const Args&) {
    w->hide();
    return CommandResult::success();
  });
  on("is_visible", [](AppWindow* w, const Args&) { return CommandResult::success(w->isVisible()); });
  on("set_focus", [](AppWindow* w, const Args&) {
    w->raise();
    w->activateWindow();
    return CommandResult::success();
  });
  on("set_size", [](AppWindow* w, const Args& a) {
    const double width = a.number("width"), height = a.number("height");
    const double ratio = physicalUnit(a) ? ratioOf(w) : 1.0;
    if (width <= 0 || height <= 0) return CommandResult::failure("window: a size must be positive");
    w->resize(toLogical(width, ratio), toLogical(height, ratio));
    return CommandResult::success();
  });
  on("set_position", [](AppWindow* w, const Args& a) {
    const double x = a.number("x"), y = a.number("y");
    const double ratio = physicalUnit(a) ? ratioOf(w) : 1.0;
    w->move(toLogical(x, ratio), toLogical(y, ratio));
    return CommandResult::success();
  });
  on("outer_position", [](AppWindow* w, const Args&) { return CommandResult::success(outerPosition(w)); });
  on("inner_size", [](AppWindow* w, const Args&) {
    const double ratio = ratioOf(w);
    return CommandResult::success(
        Json{{"width", toPhysical(w->width(), ratio)}, {"height", toPhysical(w->height(), ratio)}});
  });
  on("scale_factor", [](AppWindow* w, const Args&) { return CommandResult::success(ratioOf(w)); });
  on("set_always_on_top", [](AppWindow* w, const Args& a) {
    const bool on = a.boolean("value");
    w->winId();  // the native window must exist to carry the flag
    w->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, on);
    return CommandResult::success();
  });
  // Set on the native window rather than the widget: changing a widget's flags hides it, and the HUD must
  // stay on screen while it starts letting clicks through.
  on("set_ignore_cursor_events", [](AppWindow* w, const Args& a) {
    const bool ignore = a.boolean("value");
    w->winId();
    w->windowHandle()->setFlag(Qt::WindowTransparentForInput, ignore);
    return CommandResult::success();
  });
  on("set_drawn_parts", [](AppWindow* w, const Args& a) {
    w->setDrawnParts(drawnParts(a));
    return CommandResult::success();
  });
  on("start_dragging", [](AppWindow* w, const Args&) {
    w->winId();
    if (!w->windowHandle()->startSystemMove())
      return CommandResult::failure("window: the desktop does not let this window be dragged");
    return CommandResult::success();
  });
  on("current_monitor",
     [](AppWindow* w, const Args&) { return CommandResult::success(monitor(w->screen())); });

  d.addSync("shell:window.primary_monitor",
            [](const Args&) { return CommandResult::success(monitor(QGuiApplication::primaryScreen())); });
  d.addSync("shell:window.available_monitors", [](const Args&) {
    Json all = Json::array();
    for (const QScreen* screen : QGuiApplication::screens()) all.push_back(monitor(screen));
    return CommandResult::success(all);
  });
}

}  // namespace vocadra::shell
