#include <gtest/gtest.h>

#include "desktop/window_shape.h"

namespace vocadra::desktop {
namespace {

using Rects = std::vector<PixelRect>;

TEST(WindowShape, OnlyPixelsThePartsCoverCompletelyAreKept) {
  const struct {
    const char* what;
    std::vector<RoundedRect> parts;
    Rects covered;
  } cases[] = {
      {"square corners on whole pixels", {{6, 6, 300, 92, 0}}, {{6, 6, 300, 92}}},
      {"edges between pixels", {{0.5, 0.25, 10, 4, 0}}, {{1, 1, 9, 3}}},
      // A pill 20 × 10 (its radius clamped to 5): the curved ends step in row by row, and no row reaches
      // the outermost columns, which the circles only touch.
      {"round ends",
       {{0, 0, 20, 10, 999}},
       {{5, 0, 10, 1}, {2, 1, 16, 1}, {1, 2, 18, 6}, {2, 8, 16, 1}, {5, 9, 10, 1}}},
      {"a small radius cuts only the corner pixels",
       {{0, 0, 10, 6, 1}},
       {{1, 0, 8, 1}, {0, 1, 10, 4}, {1, 5, 8, 1}}},
      {"nothing for empty or inverted sizes", {{5, 5, 0, 10, 0}, {5, 5, 10, -1, 0}, {5, 5, 0.6, 0.6, 0}}, {}},
      {"several parts, in their order", {{10, 0, 4, 2, 0}, {0, 0, 4, 2, 0}}, {{10, 0, 4, 2}, {0, 0, 4, 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(coveredPixels(c.parts), c.covered) << c.what;
}

}  // namespace
}  // namespace vocadra::desktop
