#pragma once

#include <X11/Xlib.h>

namespace vocadra::platform {

// Xlib ends the whole process when a connection breaks (the X server went away, or a client killed ours),
// from whichever thread noticed. Our own connections live on background threads, and an exit from there runs
// the program's teardown under the running UI: it crashes instead of leaving. With this, a broken connection
// only marks the display broken: its calls return nothing from then on, the thread that owns it notices the
// closed socket and stops, and the UI thread leaves the program in its own time (the window toolkit sees the
// same loss on its connection).
inline void surviveConnectionLoss(Display* display) {
  if (display)
    XSetIOErrorExitHandler(
        display, [](Display*, void*) {}, nullptr);
}

}  // namespace vocadra::platform
