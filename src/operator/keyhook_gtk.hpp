#pragma once
// The key hook's tap on this desktop: the main window's own key events, seen
// before the window hands them to the webview.

#include <gtk/gtk.h>

#include <cstdint>

#include "operator/keyhook.hpp"

namespace velmar::console::keyhook {

// A GDK key event in the hook's terms: the X keycode turned into the macOS
// virtual key code through the shared key table, Linux Control read as the
// Command flag and Super as the Control flag.
Event translate(bool press, unsigned x_keycode, unsigned gdk_state, bool send_event,
                std::uint32_t time);

// Connects the tap to `window` (key presses and releases ahead of the
// webview, the release of held keys when focus leaves) and stores it in TAP.
// Connect it before anything else handles the window's keys. GTK thread.
void attach(GtkWindow* window);

}  // namespace velmar::console::keyhook
