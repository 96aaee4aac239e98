#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocadra::desktop {

struct Rgb {
  std::uint8_t r, g, b;
};

inline constexpr int kTrayDiscSize = 32;
using TrayDisc = std::array<std::uint8_t, kTrayDiscSize * kTrayDiscSize * 4>;  // RGBA, rows top to bottom

// What the tray shows for one state the page sends: the tooltip, and the disc colour (none: the normal
// window icon).
struct TrayAppearance {
  std::string tooltip;
  std::optional<Rgb> disc;
};

// The state text as the page sends it: white space trimmed at both ends, then every leading and trailing
// double quote stripped (the payload is the event's JSON text, "\"recording\"").
std::string trayStateText(std::string_view payloadJson);

// Exact, case-sensitive match; anything unknown ("idle" included) is the normal appearance.
TrayAppearance trayAppearance(std::string_view state);

// A filled disc of radius 13 with a one-pixel soft edge on a transparent 32 × 32 square, computed in
// single precision so every build draws the same bytes.
TrayDisc trayDisc(Rgb colour);

}  // namespace vocadra::desktop
