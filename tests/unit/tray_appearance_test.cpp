#include <gtest/gtest.h>

#include "desktop/tray_appearance.h"

namespace vocadra::desktop {
namespace {

std::uint8_t alphaAt(const TrayDisc& disc, int x, int y) {
  return disc[static_cast<std::size_t>((y * 32 + x) * 4 + 3)];
}

TEST(TrayDisc, FilledDiscWithOnePixelSoftEdgeOnTransparentSquare) {
  const TrayDisc disc = trayDisc({229, 62, 62});
  ASSERT_EQ(disc.size(), 4096u);
  struct Case {
    int x, y;
    std::uint8_t alpha;
    const char* why;
  };
  const Case cases[] = {
      {15, 15, 255, "centre"},
      {16, 16, 255, "centre, other side"},
      {28, 15, 255, "d = 12.51, inside radius 13"},
      {15, 3, 255, "d = 12.51 upwards"},
      {29, 15, 125, "d = 13.509: (14 - d) * 255 = 125.1, truncated"},
      {25, 25, 144, "d = 13.435 on the diagonal: 144.07"},
      {6, 6, 144, "same distance, opposite corner"},
      {30, 15, 0, "d = 14.51, outside"},
      {0, 0, 0, "corner"},
      {31, 31, 0, "far corner"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(alphaAt(disc, c.x, c.y), c.alpha) << c.why << " at " << c.x << "," << c.y;

  // The colour bytes are the state's colour everywhere, also where the pixel is fully transparent.
  for (std::size_t i = 0; i < disc.size(); i += 4) {
    ASSERT_EQ(disc[i], 229);
    ASSERT_EQ(disc[i + 1], 62);
    ASSERT_EQ(disc[i + 2], 62);
  }
}

TEST(TrayDisc, IsSymmetricAndEveryEdgePixelIsBetweenTheTwoRadii) {
  const TrayDisc disc = trayDisc({90, 156, 255});
  int soft = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      EXPECT_EQ(alphaAt(disc, x, y), alphaAt(disc, 31 - x, y));
      EXPECT_EQ(alphaAt(disc, x, y), alphaAt(disc, y, x));
      const std::uint8_t a = alphaAt(disc, x, y);
      if (a != 0 && a != 255) ++soft;
    }
  EXPECT_GT(soft, 40) << "a ring of partly transparent pixels around the disc";
}

TEST(TrayState, PayloadTextIsTrimmedAndUnquoted) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"recording\"", "recording"},
      {"  \"processing\" \n", "processing"},
      {"\"\"update\"\"", "update"},
      {"idle", "idle"},
      {"\" error \"", " error "},  // only white space outside the quotes goes
      {"", ""},
      {"\"\"", ""},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(trayStateText(payload), expected) << payload;
}

TEST(TrayState, ExactCaseSensitiveStatesChooseTooltipAndColour) {
  struct Case {
    const char* state;
    const char* tooltip;
    std::optional<Rgb> colour;
  };
  const Case cases[] = {
      {"recording", "Vocadra — идёт запись", Rgb{229, 62, 62}},
      {"processing", "Vocadra — обработка…", Rgb{214, 158, 46}},
      {"error", "Vocadra — ошибка", Rgb{229, 62, 62}},
      {"update", "Vocadra — доступно обновление", Rgb{90, 156, 255}},
      {"idle", "Vocadra", std::nullopt},
      {"Recording", "Vocadra", std::nullopt},
      {" error ", "Vocadra", std::nullopt},
      {"", "Vocadra", std::nullopt},
  };
  for (const Case& c : cases) {
    const TrayAppearance a = trayAppearance(c.state);
    EXPECT_EQ(a.tooltip, c.tooltip) << c.state;
    ASSERT_EQ(a.disc.has_value(), c.colour.has_value()) << c.state;
    if (c.colour) {
      EXPECT_EQ(a.disc->r, c.colour->r);
      EXPECT_EQ(a.disc->g, c.colour->g);
      EXPECT_EQ(a.disc->b, c.colour->b);
    }
  }
}

}  // namespace
}  // namespace vocadra::desktop
