#include "operator/keyhook_gtk.hpp"

#include <memory>

#include "platform/keymap.hpp"

namespace velmar::console::keyhook {

namespace {

constexpr unsigned kCommandMask = GDK_CONTROL_MASK;
// GDK adds the virtual Super bit to key events; Mod4 is where X keymaps put
// the Super keys, for a GDK that reports only the real modifiers.
constexpr unsigned kControlMask = GDK_SUPER_MASK | GDK_MOD4_MASK;

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* recent = static_cast<Recent*>(data);
    const Event ev = translate(e->type == GDK_KEY_PRESS, e->hardware_keycode, e->state,
                               e->send_event != 0, e->time);
    return callback(ev, *recent) ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer) {
    focus_lost();
    return GDK_EVENT_PROPAGATE;
}

}  // namespace

Event translate(bool press, unsigned x_keycode, unsigned gdk_state, bool send_event,
                std::uint32_t time) {
    return {.press = press,
            .x_keycode = x_keycode,
            .mac_code = platform::keymap::mac_from_x_keycode(x_keycode),
            .command = (gdk_state & kCommandMask) != 0,
            .control = (gdk_state & kControlMask) != 0,
            .synthetic = send_event,
            .time = time,
            .state = gdk_state};
}

void attach(GtkWindow* window) {
    // The window owns the tap's memory of recent events.
    auto recent = std::make_unique<Recent>();
    auto* r = recent.get();
    g_object_set_data_full(G_OBJECT(window), "velmar-keyhook-recent", recent.release(),
                           [](gpointer p) { delete static_cast<Recent*>(p); });
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), r);
    g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), r);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
    TAP.store(window);
}

}  // namespace velmar::console::keyhook
