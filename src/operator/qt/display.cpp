/*
 * Tests the default X display by opening it and closing it at once.
 */
#include "operator/qt/display.hpp"

#include <X11/Xlib.h>

namespace velmar::console {

bool display_reachable() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

}  // namespace velmar::console
