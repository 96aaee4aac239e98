// Test helper that looks at the X server the way a window manager would.
//   xwin list <pid>     one JSON object per line for every top-level window of that process:
//                       {"id","title","viewable","x","y","width","height","minWidth","minHeight",
//                        "inputRects","shape"} (inputRects: rectangles of its input shape; 0 lets every
//                        click through to what is below. shape: its bounding shape as [x,y,width,height]
//                        rectangles, null for an unshaped window that shows all of its area)
//   xwin close <id>     asks the window to close (WM_DELETE_WINDOW), as a title-bar close button does
//   xwin focus <id>     raises the window and gives it the keyboard focus, as a click on it would
//   xwin activate <id>  asks the window manager to bring the window up (_NET_ACTIVE_WINDOW), minimised
//                       or not, as a click on its task-bar button does
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

long cardinal(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && count == 1)
    value = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return value;
}

std::string title(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data)
    out.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

std::string json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string boundingShape(Display* d, Window w) {
  Bool shaped = False, clipShaped = False;
  int bx, by, cx, cy;
  unsigned int bw, bh, cw, ch;
  if (!XShapeQueryExtents(d, w, &shaped, &bx, &by, &bw, &bh, &clipShaped, &cx, &cy, &cw, &ch) || !shaped)
    return "null";
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
  std::string out = "[";
  for (int i = 0; i < count; ++i)
    out += (i ? ",[" : "[") + std::to_string(rects[i].x) + "," + std::to_string(rects[i].y) + "," +
           std::to_string(rects[i].width) + "," + std::to_string(rects[i].height) + "]";
  if (rects) XFree(rects);
  return out + "]";
}

// The process's client windows: children of the root, or, under a window manager, inside the frames
// it wraps them in.
void clients(Display* d, Window parent, long pid, int depth, std::vector<Window>& found) {
  Window root, up, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    if (cardinal(d, children[i], "_NET_WM_PID") == pid)
      found.push_back(children[i]);
    else if (depth < 3)
      clients(d, children[i], pid, depth + 1, found);
  }
  if (children) XFree(children);
}

int list(Display* d, long pid) {
  const Window root = DefaultRootWindow(d);
  std::vector<Window> found;
  clients(d, root, pid, 0, found);
  for (const Window w : found) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) continue;
    if (a.c_class == InputOnly) continue;
    // Where it is on the screen, whether a frame holds it or not.
    int x = a.x, y = a.y;
    Window child;
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(d, w, &hints, &supplied);
    const bool hasMin = hints.flags & PMinSize;
    int inputRects = 0, ordering = 0;
    if (XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &inputRects, &ordering)) XFree(rects);
    std::printf(
        "{\"id\":%lu,\"title\":%s,\"viewable\":%s,\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,"
        "\"minWidth\":%d,\"minHeight\":%d,\"inputRects\":%d,\"shape\":%s}\n",
        w, json(title(d, w)).c_str(), a.map_state == IsViewable ? "true" : "false", x, y, a.width, a.height,
        hasMin ? hints.min_width : 0, hasMin ? hints.min_height : 0, inputRects, boundingShape(d, w).c_str());
  }
  return 0;
}

int close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  return 0;
}

int focus(Display* d, Window w) {
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  return 0;
}

int activate(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager or task bar: what the user asked for
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
  return 0;
}

}  // namespace

// A window can go away between finding it and asking about it (a window manager's frame, a menu); such a
// window is simply left out instead of ending the listing.
int ignoreGoneWindows(Display*, XErrorEvent* e) {
  if (e->error_code != BadWindow && e->error_code != BadDrawable && e->error_code != BadMatch) std::abort();
  return 0;
}

int main(int argc, char** argv) {
  const std::string verb = argc == 3 ? argv[1] : "";
  if (verb != "list" && verb != "close" && verb != "focus" && verb != "activate") {
    std::fprintf(stderr, "usage: xwin list <pid> | xwin close|focus|activate <window-id>\n");
    return 2;
  }
  XSetErrorHandler(ignoreGoneWindows);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xwin: cannot open display\n");
    return 1;
  }
  const int rc = verb == "list"    ? list(d, std::atol(argv[2]))
                 : verb == "close" ? close(d, std::strtoul(argv[2], nullptr, 0))
                 : verb == "focus" ? focus(d, std::strtoul(argv[2], nullptr, 0))
                                   : activate(d, std::strtoul(argv[2], nullptr, 0));
  XCloseDisplay(d);
  return rc;
}
