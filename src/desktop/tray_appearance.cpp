#include "desktop/tray_appearance.h"

#include <cmath>

namespace vocadra::desktop {
namespace {

// White space as the payload may carry it around the quoted text (JSON's four, plus form feed and VT).
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr Rgb kRed{229, 62, 62};
constexpr Rgb kAmber{214, 158, 46};
constexpr Rgb kBlue{90, 156, 255};

}  // namespace

std::string trayStateText(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

TrayAppearance trayAppearance(std::string_view state) {
  if (state == "recording") return {"Vocadra — идёт запись", kRed};
  if (state == "processing") return {"Vocadra — обработка…", kAmber};
  if (state == "error") return {"Vocadra — ошибка", kRed};
  if (state == "update") return {"Vocadra — доступно обновление", kBlue};
  return {"Vocadra", std::nullopt};
}

TrayDisc trayDisc(Rgb colour) {
  TrayDisc pixels{};
  for (int y = 0; y < kTrayDiscSize; ++y) {
    for (int x = 0; x < kTrayDiscSize; ++x) {
      const float dx = static_cast<float>(x) - 15.5f;
      const float dy = static_cast<float>(y) - 15.5f;
      const float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t alpha = 0;
      if (d <= 13.0f) {
        alpha = 255;
      } else if (d <= 14.0f) {
        const float a = (14.0f - d) * 255.0f;
        alpha = static_cast<std::uint8_t>(a < 0.0f ? 0.0f : (a > 255.0f ? 255.0f : a));
      }
      std::uint8_t* p = &pixels[static_cast<std::size_t>((y * kTrayDiscSize + x) * 4)];
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
      p[3] = alpha;
    }
  }
  return pixels;
}

}  // namespace vocadra::desktop
