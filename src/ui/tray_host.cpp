/*
 * Asks the session bus whether any process owns the StatusNotifierWatcher name, which decides
 * between hiding to the tray and minimising.
 */
#include <gio/gio.h>

#include "ui/tray.hpp"
#include "util/glib_ref.hpp"

namespace velmar::tray {

bool host_present() {
    glib::Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // False when there is no session bus, or when the call fails or takes longer than 1000 ms.
    if (!bus) return false;
    glib::Owned<GVariant> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

}  // namespace velmar::tray
