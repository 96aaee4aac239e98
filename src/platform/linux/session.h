#pragma once

// The Linux implementations the session chooses between (session_linux.cpp picks one of each at start).
#include <memory>

#include "platform/clipboard.h"
#include "platform/focused_window.h"
#include "platform/key_injection.h"
#include "platform/keyboard_hook.h"

namespace vocadra::platform {

// A Wayland session: WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland". Decided once per process.
bool waylandSession();

std::unique_ptr<Clipboard> makeX11Clipboard();
// Through the wlr data-control protocol; the compositor must offer it.
std::unique_ptr<Clipboard> makeDataControlClipboard();

std::unique_ptr<KeyInjector> makeX11KeyInjector();
// Through the virtual-keyboard protocol; the compositor must offer it.
std::unique_ptr<KeyInjector> makeVirtualKeyboardInjector();
// Through the RemoteDesktop portal's keyboard; portalOffersKeyboard() says whether the desktop has one.
bool portalOffersKeyboard();
std::unique_ptr<KeyInjector> makePortalKeyInjector();

std::unique_ptr<KeyboardHook> makeX11KeyboardHook();
// For sessions where no program sees the keyboard: it watches nothing and says so in the log once.
std::unique_ptr<KeyboardHook> makeDesktopShortcutHook();

FocusedWindow x11FocusedWindow();
// From the wlr foreign-toplevel protocol; empty where the compositor has none.
FocusedWindow waylandFocusedWindow();

}  // namespace vocadra::platform
