#include "operator/opener.hpp"

#include <gio/gio.h>

#include "operator/gobject.hpp"
#include "operator/policy.hpp"

namespace velmar::console {

void open_external(const std::string& url) {
    if (!externally_openable(url)) return;
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) return;
    GErrorPtr error(raw);
    // No default application known to GIO: let xdg-open find one. An argument
    // vector, never a shell; GLib reaps the child.
    const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
    g_spawn_async(
        nullptr, const_cast<gchar**>(argv), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace velmar::console
