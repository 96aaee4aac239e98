#pragma once

#include <vector>

namespace vocadra::desktop {

// A part of a see-through window that its page draws on, in the window's logical pixels.
struct RoundedRect {
  double x = 0, y = 0, width = 0, height = 0;
  // Of every corner; more than half the shorter side gives round ends, as CSS draws them.
  double radius = 0;
};

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The whole pixels that the parts cover completely, as rectangles: a row for each step of a curved end, one
// block for a straight run. A window shaped to them shows no pixel its page leaves partly transparent, which
// a desktop that does not compose windows would show darkened toward black.
std::vector<PixelRect> coveredPixels(const std::vector<RoundedRect>& parts);

}  // namespace vocadra::desktop
