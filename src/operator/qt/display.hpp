#pragma once
// Apart from the Qt code: Xlib's macros clash with Qt's names.

namespace velmar::console {

// True when the X display can be opened. Qt aborts the process when it
// cannot reach the display, so the console asks first.
bool display_reachable();

}  // namespace velmar::console
