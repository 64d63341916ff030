#include "operator/window_events.hpp"

#include "operator/keyhook.hpp"

namespace velmar::console {

namespace {

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    const CloseStep step = on_close_requested();
    if (step.close) return GDK_EVENT_PROPAGATE;
    gtk_widget_hide(window);
    if (step.notice) static_cast<Notifier*>(data)->show(kBackgroundTitle, kBackgroundBody);
    return GDK_EVENT_STOP;
}

gboolean on_focus_in(GtkWidget* window, GdkEventFocus*, gpointer) {
    keyhook::ACTIVE.exchange(true);
    gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
    return GDK_EVENT_PROPAGATE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer) {
    keyhook::ACTIVE.exchange(false);
    return GDK_EVENT_PROPAGATE;
}

}  // namespace

CloseStep on_close_requested() {
    if (QUITTING.load()) return {.close = true};
    keyhook::CAPTURE.exchange(false);
    return {.close = false, .notice = !TOLD_TRAY.exchange(true)};
}

void attach_window_events(GtkWindow* main, Notifier& notifier) {
    g_signal_connect(main, "delete-event", G_CALLBACK(on_delete), &notifier);
    g_signal_connect(main, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(main, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
}

}  // namespace velmar::console
