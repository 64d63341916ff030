#include "ui/gtk_thread.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/x11.hpp"

namespace velmar::tray::gtk {

namespace {

std::thread::id gtk_thread_id;

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void thread_main(std::promise<bool> started) {
    // gtk_init would switch the whole process to the user's locale under the
    // other threads' feet (a Turkish LC_CTYPE changes what toupper does to
    // "i"); GTK works in UTF-8 either way.
    gtk_disable_setlocale();
    const bool ok = gtk_init_check(nullptr, nullptr);
    // GDK takes over Xlib's process-wide error handler; hand it back, so that
    // the capture and clipboard threads keep seeing their own errors.
    if (ok) platform::x11::reclaim_error_handler();
    started.set_value(ok);
    if (!ok) return;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);  // never quits: the process ends around it
}

}  // namespace

bool start() {
    // GTK's state is process-wide, so its thread is too.
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        std::promise<bool> started;
        auto result = started.get_future();
        std::thread t(thread_main, std::move(started));
        gtk_thread_id = t.get_id();
        t.detach();
        ok = result.get();
    });
    return ok;
}

void post(std::function<void()> op) {
    auto held = std::make_unique<std::function<void()>>(std::move(op));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, held.release(), delete_posted);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void run(std::function<void()> op) {
    if (std::this_thread::get_id() == gtk_thread_id) {
        op();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
        op();
        done.set_value();
    });
    finished.wait();
}

}  // namespace velmar::tray::gtk
