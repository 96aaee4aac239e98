// Test helper: something to see through a see-through window. A window over an area of the screen, below
// every other window, painted in vertical stripes: 8 px of magenta (#ff00ff), then 8 px of cyan (#00c8ff),
// colours no page draws, so a pixel of either shows the backdrop and not the window above it.
//   xbackdrop <x> <y> <width> <height>
// Prints {"ready":<window>} once the stripes are on the screen; ends on SIGTERM, or when stdin is a pipe
// and its writer closes it. The X server paints the stripes itself (a tiled background), so there is
// nothing to redraw.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A colour as the pixel value of the screen's visual (TrueColor, as Xvfb's and every desktop's today).
unsigned long pixel(const Visual* v, unsigned r, unsigned g, unsigned b) {
  auto place = [](unsigned value, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return (static_cast<unsigned long>(value) * mask / 255) << shift;
  };
  return place(r, v->red_mask) | place(g, v->green_mask) | place(b, v->blue_mask);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: xbackdrop <x> <y> <width> <height>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xbackdrop: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  Visual* visual = DefaultVisual(d, screen);
  const int depth = DefaultDepth(d, screen);

  const Pixmap tile = XCreatePixmap(d, root, 16, 1, depth);
  const GC gc = XCreateGC(d, tile, 0, nullptr);
  XSetForeground(d, gc, pixel(visual, 0xff, 0x00, 0xff));
  XFillRectangle(d, tile, gc, 0, 0, 8, 1);
  XSetForeground(d, gc, pixel(visual, 0x00, 0xc8, 0xff));
  XFillRectangle(d, tile, gc, 8, 0, 8, 1);

  // Unmanaged, so a window manager neither moves it nor raises it over the windows being looked at.
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixmap = tile;
  const Window w =
      XCreateWindow(d, root, std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                    0, depth, InputOutput, visual, CWOverrideRedirect | CWBackPixmap, &a);
  XSelectInput(d, w, ExposureMask);
  XMapWindow(d, w);
  XLowerWindow(d, w);
  XEvent e;
  do XNextEvent(d, &e);
  while (e.type != Expose);
  XSync(d, False);
  std::printf("{\"ready\":%lu}\n", w);
  std::fflush(stdout);

  // Until stdin closes (a pipe) or the signal ends the process; nothing else is read.
  struct stat st {};
  if (fstat(0, &st) == 0 && S_ISFIFO(st.st_mode)) {
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
  } else {
    pause();
  }
  XCloseDisplay(d);
  return 0;
}
