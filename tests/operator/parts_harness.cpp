// A small stand-in for the console's shell, enough to run the parts around
// the main window for real: a GTK application with one window holding a
// WebKit view on a built-in page, and the console's setup on it. Tests talk
// to it over standard input and output, one line each way:
//   in:  invoke NAME JSON | close | show | state
//   out: ready | loaded | result ok JSON | result error TEXT |
//        page vl NAME DOWN (a __vlKey call) | page dom CODE (a keydown the page saw) |
//        state visible=V active=A urgent=U capture=C
// With "--bench-keys N" it presses Ctrl+C N times through XTest and prints
// the time from each press to the page's __vlKey call.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "operator/keyhook.hpp"
#include "operator/setup.hpp"

namespace {

using namespace velmar;
using Clock = std::chrono::steady_clock;

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><title>test</title>
<body><input id="field" autofocus>
<script>
const post = (text) => window.webkit.messageHandlers.vl.postMessage(text);
window.__vlKey = (name, down) => post("vl " + name + " " + down);
document.addEventListener("keydown", (e) => post("dom " + e.code));
</script>)";

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Key reports for the benchmark: (name and down, when it reached us).
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::string, Clock::time_point>> queue;

    void push(std::string what) {
        std::lock_guard lock(mutex);
        queue.emplace_back(std::move(what), Clock::now());
        changed.notify_all();
    }
    std::optional<Clock::time_point> wait_for(const std::string& what) {
        std::unique_lock lock(mutex);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (true) {
            while (!queue.empty()) {
                auto [w, t] = queue.front();
                queue.pop_front();
                if (w == what) return t;
            }
            if (changed.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
        }
    }
};

struct Harness {
    GtkApplication* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<console::Setup> setup;
    bool minimized = false;
    int bench_keys = 0;
    bool loaded = false;
    Reports reports;
    std::string input;
};

Harness H;

void evaluate(std::string script) {
    // Any thread: the script is run on the GTK thread, in order.
    auto* copy = new std::string(std::move(script));
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::string> s(static_cast<std::string*>(data));
            webkit_web_view_evaluate_javascript(H.view, s->c_str(), -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
            return G_SOURCE_REMOVE;
        },
        copy);
}

void show_main() {
    g_main_context_invoke(
        nullptr,
        [](gpointer) -> gboolean {
            gtk_widget_show(GTK_WIDGET(H.window));
            gtk_window_deiconify(H.window);
            gtk_window_present_with_time(H.window, GDK_CURRENT_TIME);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void run_bench();

void command(const std::string& line) {
    if (line.rfind("invoke ", 0) == 0) {
        const auto rest = line.substr(7);
        const auto space = rest.find(' ');
        const auto name = rest.substr(0, space);
        json::Value args = nullptr;
        if (space != std::string::npos) {
            auto doc = json::parse(rest.substr(space + 1));
            if (!doc) return say("result error bad json");
            args = doc->value;
        }
        auto r = H.setup->command(name, args);
        return say(r ? "result ok " + json::dump(*r) : "result error " + r.error().text());
    }
    if (line == "close") return gtk_window_close(H.window);
    if (line == "show") return show_main();
    if (line == "state") {
        auto* w = GTK_WIDGET(H.window);
        return say(std::string("state visible=") + (gtk_widget_get_visible(w) ? "1" : "0") +
                   " active=" + (gtk_window_is_active(H.window) ? "1" : "0") +
                   " urgent=" + (gtk_window_get_urgency_hint(H.window) ? "1" : "0") +
                   " capture=" + (console::keyhook::CAPTURE.load() ? "1" : "0"));
    }
    say("result error unknown line");
}

gboolean on_stdin(GIOChannel* channel, GIOCondition cond, gpointer) {
    char buf[4096];
    gsize n = 0;
    if (cond & G_IO_IN) {
        GIOStatus st = g_io_channel_read_chars(channel, buf, sizeof buf, &n, nullptr);
        if (st == G_IO_STATUS_NORMAL) {
            H.input.append(buf, n);
            std::size_t nl;
            while ((nl = H.input.find('\n')) != std::string::npos) {
                std::string line = H.input.substr(0, nl);
                H.input.erase(0, nl + 1);
                command(line);
            }
            return G_SOURCE_CONTINUE;
        }
    }
    return G_SOURCE_REMOVE;  // standard input closed: keep running until quit
}

void on_vl(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(v);
    std::string what = text;
    g_free(text);
    if (H.bench_keys) H.reports.push(what);
    say("page " + what);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    say("loaded");
    if (H.loaded) return;
    H.loaded = true;
    say("ready");
    if (H.bench_keys) run_bench();
}

GdkPixbuf* make_icon() {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(p, 0x2060c0ff);
    return p;
}

void on_activate(GtkApplication* app, gpointer) {
    auto* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::vl", G_CALLBACK(on_vl), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "vl");
    H.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    g_object_unref(manager);
    H.window = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(H.window, "Velmar Operatör");
    gtk_window_set_default_size(H.window, 800, 600);
    gtk_container_add(GTK_CONTAINER(H.window), GTK_WIDGET(H.view));
    gtk_widget_show(GTK_WIDGET(H.view));
    g_signal_connect(H.view, "load-changed", G_CALLBACK(on_load), nullptr);

    GdkPixbuf* icon = make_icon();
    auto setup = console::Setup::start({.app = app,
                                        .main = H.window,
                                        .show_main = show_main,
                                        .evaluate = evaluate,
                                        .quit = [] { g_application_quit(G_APPLICATION(H.app)); },
                                        .product_name = "Velmar",
                                        .version = "0.1.0",
                                        .icon = icon});
    g_object_unref(icon);
    if (!setup) {
        say("setup error " + setup.error().text());
        g_application_quit(G_APPLICATION(app));
        return;
    }
    H.setup = std::move(*setup);
    // The application keeps running while the window is hidden.
    g_application_hold(G_APPLICATION(app));
    if (!H.minimized) gtk_window_present(H.window);
    webkit_web_view_load_html(H.view, kPage, "http://127.0.0.1/");

    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_channel_set_flags(in, G_IO_FLAG_NONBLOCK, nullptr);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    g_io_channel_unref(in);
}

// Presses Ctrl+C through XTest from its own display connection and times the
// page's report of each press.
void run_bench() {
    console::keyhook::set_capture(true);
    std::thread([] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return say("bench error no display");
        const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
        const KeyCode c = XKeysymToKeycode(d, XK_c);
        std::vector<double> ms;
        for (int i = 0; i < H.bench_keys + 5; ++i) {
            XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
            XFlush(d);
            const auto t0 = Clock::now();
            XTestFakeKeyEvent(d, c, True, CurrentTime);
            XFlush(d);
            auto t1 = H.reports.wait_for("vl KeyC true");
            XTestFakeKeyEvent(d, c, False, CurrentTime);
            XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
            XFlush(d);
            if (!t1 || !H.reports.wait_for("vl KeyC false")) {
                say("bench error no report");
                break;
            }
            if (i >= 5)  // the first presses warm up the page
                ms.push_back(std::chrono::duration<double, std::milli>(*t1 - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XCloseDisplay(d);
        std::sort(ms.begin(), ms.end());
        if (!ms.empty()) {
            auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
            char line[200];
            std::snprintf(line, sizeof line, "bench n=%zu p50=%.2fms p99=%.2fms max=%.2fms",
                          ms.size(), at(0.50), at(0.99), ms.back());
            say(line);
        }
        g_main_context_invoke(
            nullptr,
            [](gpointer) -> gboolean {
                g_application_quit(G_APPLICATION(H.app));
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    XInitThreads();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minimized") == 0) H.minimized = true;
        if (std::strcmp(argv[i], "--bench-keys") == 0 && i + 1 < argc)
            H.bench_keys = std::atoi(argv[++i]);
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("no display\n", stderr);
        return 2;
    }
    H.app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(H.app, "activate", G_CALLBACK(on_activate), nullptr);
    const int status = g_application_run(G_APPLICATION(H.app), 0, nullptr);
    say("exit " + std::to_string(status));
    g_object_unref(H.app);
    return status;
}
