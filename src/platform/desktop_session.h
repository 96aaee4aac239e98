#pragma once

#include <string>

namespace vocadra::platform {

// The desktop session the keyboard hook, the paste keys and the clipboard talk to, chosen once per process
// (Linux: Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE says "wayland", X11 otherwise), as one
// line for the diagnostic log that names the way each of them takes.
std::string describeDesktopSession();

// Whether that session is a Wayland one (never on Windows).
bool waylandDesktop();

}  // namespace vocadra::platform
