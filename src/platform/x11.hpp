#pragma once
// X11 connection helpers shared by the screen, the event poster and the
// pasteboard. Each Display opened here is meant for one thread at a time.

#include <X11/Xlib.h>

#include <memory>

#include "util/error.hpp"

namespace velmar::platform::x11 {

struct DisplayCloser {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens $DISPLAY, close-on-exec, with the error handler below installed.
Result<DisplayPtr> open_display();

// Xlib's default error handler ends the process; ours records the error code
// for the calling thread instead, so a failed request fails only its caller.
// Reset with clear_error() before a request, read with last_error() after a
// round trip (XSync) when the request has no reply.
void clear_error();
int last_error();

// The desktop's scale factor (pixels per display point) as this connection
// sees it: GDK_SCALE, else the Xft.dpi resource / 96, else 1.
double display_scale(Display* d);

}  // namespace velmar::platform::x11
