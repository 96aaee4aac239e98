#include "platform/desktop_session.h"

namespace vocadra::platform {

std::string describeDesktopSession() {
  return "[platform] Windows desktop: keyboard hook, SendInput and the clipboard of Win32";
}

bool waylandDesktop() {
  return false;
}

}  // namespace vocadra::platform
