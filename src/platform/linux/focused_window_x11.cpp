// The focused window's WM_CLASS. The input focus is often a child of the program's top-level window (a
// widget's own window, or the frame a window manager wrapped around it), so the tree is walked up from the
// focus and, failing that, the window manager's _NET_ACTIVE_WINDOW is asked.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/focused_window.h"
#include "platform/linux/session.h"
#include "platform/linux/x11_clip_errors.h"
#include "platform/linux/x11_connection_loss.h"

namespace vocadra::platform {
namespace {

bool readClass(Display* d, Window w, FocusedWindow& out) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return false;
  out.instance = hint.res_name ? hint.res_name : "";
  out.windowClass = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return true;
}

// The window itself or the nearest ancestor with a class; a frame's client child when the focus sits on
// a window manager's frame.
bool classUpwards(Display* d, Window w, FocusedWindow& out) {
  for (int depth = 0; w != None && depth < 32; ++depth) {
    if (readClass(d, w, out)) return true;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    w = parent;
  }
  return false;
}

Window activeWindow(Display* d) {
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
  if (active == None) return None;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window w = None;
  if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32 && count == 1)
    w = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return w;
}

}  // namespace

FocusedWindow x11FocusedWindow() {
  FocusedWindow out;
  Display* d = XOpenDisplay(nullptr);
  surviveConnectionLoss(d);
  if (!d) return out;
  {
    QuietX11Errors quiet(d);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == PointerRoot || focus == None || !classUpwards(d, focus, out)) {
      out = {};
      classUpwards(d, activeWindow(d), out);
    }
    XCloseDisplay(d);
  }
  return out;
}

}  // namespace vocadra::platform
