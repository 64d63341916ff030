#pragma once
// GTK on a thread of its own. GTK is initialised once per process and must be
// touched from one thread only; in agent mode that is this thread, which runs
// GLib's default main context until the process ends.

#include <functional>

namespace velmar::tray::gtk {

// Starts the thread and GTK on it (once per process). False when GTK cannot
// start (no display), now or on an earlier call.
bool start();

// Runs `op` on the GTK thread and returns without waiting. Needs `start()`.
void post(std::function<void()> op);

// Runs `op` on the GTK thread and waits until it has run. Needs `start()`.
void run(std::function<void()> op);

}  // namespace velmar::tray::gtk
