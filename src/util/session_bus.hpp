#pragma once
// The process's shared session-bus connection, connected before it returns.

#include <gio/gio.h>

#include "util/glib_ref.hpp"

namespace velmar::glib {

// Ayatana's indicator asks for the session bus and starts watching for the
// tray host at once, both asynchronously; when the host shows up before the
// bus has arrived, the indicator never registers with it. Holding a bus that
// is already connected while the indicator is made lets the bus arrive first.
// Empty without a session bus.
inline Ref<GDBusConnection> connected_session_bus() {
    return Ref<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

}  // namespace velmar::glib
