#include "config/window_set.h"

namespace vocadra::config {
namespace {

WindowSpec floating(std::string label, std::string page, Size size) {
  WindowSpec w;
  w.label = std::move(label);
  w.page = std::move(page);
  w.size = size;
  w.framed = false;
  w.transparent = true;
  w.alwaysOnTop = true;
  w.inTaskbar = false;
  w.resizable = false;
  w.takesFocus = false;
  return w;
}

std::vector<WindowSpec> build() {
  WindowSpec main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Vocadra";
  main.size = {880, 600};
  main.minimumSize = Size{720, 520};
  main.visibleAtStart = true;
  main.centred = true;
  return {
      main,
      floating("hud", "hud.html", {460, 140}),
      floating("rec", "rec.html", {312, 104}),
      floating("suggest", "suggest.html", {360, 116}),
  };
}

}  // namespace

const std::vector<WindowSpec>& windowSet() {
  static const std::vector<WindowSpec> set = build();
  return set;
}

const WindowSpec* findWindow(const std::string& label) {
  for (const auto& w : windowSet())
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace vocadra::config
