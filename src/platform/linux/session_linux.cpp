// Which implementation of the keyboard, paste and clipboard facilities a Linux session gets.
//
// Under Wayland the X11 ones would still find a display (XWayland's), but the keys they see and send
// reach only the X programs among the user's windows, while every call reported success. So a Wayland
// session takes the Wayland protocols where the compositor offers them (the RemoteDesktop portal for
// keys where it does not), and otherwise does without rather than pretend: no keys are sent, and a paste
// nobody read is reported as such. The clipboard is the one exception: every compositor hands XWayland's
// selections on to Wayland programs and back, so without data-control the X11 clipboard serves as it is.
#include <cstdlib>
#include <string_view>

#include "platform/desktop_session.h"
#include "platform/linux/session.h"
#include "platform/linux/wayland_client.h"

namespace vocadra::platform {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// What the compositor offers, asked once on a short connection of its own.
struct WaylandFeatures {
  bool connected = false;
  bool dataControl = false;
  bool virtualKeyboard = false;
  // Asked only without a virtual keyboard, which is preferred: it needs no question to the user.
  bool portalKeyboard = false;
};

const WaylandFeatures& waylandFeatures() {
  static const WaylandFeatures features = [] {
    WaylandClient client;
    WaylandFeatures f{client.connected(), client.seat() && client.dataControl(),
                      client.seat() && client.virtualKeyboard()};
    if (!f.virtualKeyboard) f.portalKeyboard = portalOffersKeyboard();
    return f;
  }();
  return features;
}

// Sends nothing: on a Wayland desktop without a way to send keys, a key sent to XWayland would reach only
// its X programs and look like success.
class NoKeyInjector final : public KeyInjector {
 public:
  void pasteChord(PasteKeys) override {}
  bool layoutHasV() override { return true; }
  bool typeText(const std::string&) override { return false; }
  void menuMaskKey() override {}
};

}  // namespace

bool waylandSession() {
  static const bool wayland = !env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland";
  return wayland;
}

bool waylandDesktop() {
  return waylandSession();
}

std::unique_ptr<Clipboard> makeClipboard() {
  if (waylandSession() && waylandFeatures().dataControl) return makeDataControlClipboard();
  return makeX11Clipboard();
}

std::unique_ptr<KeyInjector> makeKeyInjector() {
  if (!waylandSession()) return makeX11KeyInjector();
  if (waylandFeatures().virtualKeyboard) return makeVirtualKeyboardInjector();
  if (waylandFeatures().portalKeyboard) return makePortalKeyInjector();
  return std::make_unique<NoKeyInjector>();
}

std::unique_ptr<KeyboardHook> makeKeyboardHook() {
  return waylandSession() ? makeDesktopShortcutHook() : makeX11KeyboardHook();
}

// XWayland's idea of the focus is stale whenever a Wayland window has it, so on Wayland only the
// compositor is asked.
FocusedWindow focusedWindow() {
  return waylandSession() ? waylandFocusedWindow() : x11FocusedWindow();
}

std::string describeDesktopSession() {
  if (!waylandSession())
    return "[platform] X11 session (DISPLAY=" + env("DISPLAY") +
           "): hotkey, paste keys and clipboard through the X server";
  const WaylandFeatures& f = waylandFeatures();
  std::string line = "[platform] Wayland session (WAYLAND_DISPLAY=" + env("WAYLAND_DISPLAY") +
                     ", XDG_SESSION_TYPE=" + env("XDG_SESSION_TYPE") + "): ";
  if (!f.connected) line += "the compositor does not answer; ";
  line += f.dataControl            ? "clipboard through wlr data-control"
          : env("DISPLAY").empty() ? "no clipboard (neither data-control nor XWayland)"
                                   : "clipboard through XWayland (no data-control)";
  line += f.virtualKeyboard ? ", paste keys through the virtual keyboard"
          : f.portalKeyboard
              ? ", paste keys through the RemoteDesktop portal (the desktop asks once)"
              : ", no paste keys (no virtual keyboard, no RemoteDesktop portal): texts stay on the clipboard";
  line += ", hotkey from the desktop's shortcut (vocadra --dictation start|stop)";
  return line;
}

}  // namespace vocadra::platform
