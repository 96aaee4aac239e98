#include "desktop/window_shape.h"

#include <algorithm>
#include <cmath>

namespace vocadra::desktop {
namespace {

void addPart(const RoundedRect& part, std::vector<PixelRect>& out) {
  if (!(part.width > 0) || !(part.height > 0)) return;
  const double r = std::clamp(part.radius, 0.0, std::min(part.width, part.height) / 2);
  const double right = part.x + part.width, bottom = part.y + part.height;
  const std::size_t first = out.size();
  for (int row = static_cast<int>(std::ceil(part.y)); row + 1 <= bottom; ++row) {
    // A row is narrowest at its edge nearer the top or bottom: there the corners cut in the most.
    const double fromEdge = std::min(row - part.y, bottom - (row + 1));
    const double cut = fromEdge >= r ? 0 : r - std::sqrt(r * r - (r - fromEdge) * (r - fromEdge));
    const int left = static_cast<int>(std::ceil(part.x + cut));
    const int end = static_cast<int>(std::floor(right - cut));
    if (end <= left) continue;
    if (out.size() > first && out.back().x == left && out.back().width == end - left &&
        out.back().y + out.back().height == row)
      ++out.back().height;
    else
      out.push_back({left, row, end - left, 1});
  }
}

}  // namespace

std::vector<PixelRect> coveredPixels(const std::vector<RoundedRect>& parts) {
  std::vector<PixelRect> out;
  for (const RoundedRect& part : parts) addPart(part, out);
  return out;
}

}  // namespace vocadra::desktop
