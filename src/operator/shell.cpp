/*
 * Builds the main window and its pop-ups on GTK and WebKitGTK, and carries their policies and
 * cross-thread calls. The main view's decide-policy and create signals pass each target to
 * navigation_decision or new_window_decision against base; targets sent outside go through
 * open_external, and a pop-up window is shown only once its page is ready. Page commands reach
 * parts.command through the handler built in the Impl constructor, which relies on the back
 * pointer the Shell constructor sets. show_main and evaluate_in_main hand their work to the
 * default main context.
 */
#include "operator/shell.hpp"

#include <gdk/gdkx.h>

#include "operator/policy.hpp"
#include "operator/shell_impl.hpp"
#include "operator/urls.hpp"

namespace velmar::console {

namespace {

// Main window default size and minimum, and the size every pop-up is given when it becomes ready.
constexpr int kMainWidth = 1360, kMainHeight = 860;
constexpr int kMainMinWidth = 960, kMainMinHeight = 600;
constexpr int kPopupWidth = 1100, kPopupHeight = 800;

// A hidden page's timers would otherwise drop to one a second, and the page
// raises notifications for new requests from its timers.
void keep_hidden_page_timers(WebKitSettings* settings) {
    // Scans the full feature list for the one identifier, turns that feature off in these
    // settings, and releases the list after the loop.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* f = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0)
            webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
    webkit_feature_list_unref(features);
}

// The URI of the request behind a navigation action; it may be null, which callers turn into an
// empty string.
const char* decision_uri(WebKitNavigationPolicyDecision* d) {
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(d);
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
}

// The main window's navigation policy. Schemes other than http(s) never reach
// the response stage, so they are decided on the action. An http(s) action
// cannot be told apart from an iframe's load here, so another origin is
// decided on the response, where the main frame is known: iframes of other
// origins load in place, the main frame's navigation goes to the default
// browser (the response has been fetched once by then).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& impl = *static_cast<Shell::Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        const char* uri = decision_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        switch (navigation_decision(impl.base, uri ? uri : "")) {
            case Navigation::allow:
                webkit_policy_decision_use(decision);
                return TRUE;
            case Navigation::refuse:
                webkit_policy_decision_ignore(decision);
                return TRUE;
            case Navigation::open_external: {
                if (!is_http(uri)) {
                    impl.open_external(uri);
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
                webkit_policy_decision_use(decision);  // http(s): see the response
                return TRUE;
            }
        }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Responses of iframes and subresources are left to the engine.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
        if (navigation_decision(impl.base, uri ? uri : "") == Navigation::open_external) {
            impl.open_external(uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;  // the engine's own handling (downloads, new-window actions)
}

// A null view from open_popup makes WebKit create no window for the request.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    return GTK_WIDGET(static_cast<Shell::Impl*>(data)->open_popup(action));
}

void on_popup_ready(WebKitWebView* view, gpointer window) {
    GdkRectangle g{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &g);
    // A page-requested position is applied only when either coordinate is non-zero; at 0,0 the
    // window manager places the window.
    if (g.x || g.y) gtk_window_move(GTK_WINDOW(window), g.x, g.y);
    // The pop-up's own size wins over the one the page asked for.
    gtk_window_resize(GTK_WINDOW(window), kPopupWidth, kPopupHeight);
    gtk_widget_show_all(GTK_WIDGET(window));
}

void on_popup_title(WebKitWebView* view, GParamSpec*, gpointer window) {
    if (const char* t = webkit_web_view_get_title(view))
        gtk_window_set_title(GTK_WINDOW(window), t);
}

void on_popup_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

guint32 server_time(GtkWindow* w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    // On X11 present gets a real server timestamp; other backends get GDK_CURRENT_TIME.
    if (gw && GDK_IS_X11_WINDOW(gw)) return gdk_x11_get_server_time(gw);
    return GDK_CURRENT_TIME;
}

}  // namespace

Shell::Impl::Impl(Config c, Parts p, boost::urls::url b, GObjectPtr<GtkApplication> a)
    : config(std::move(c)), parts(std::move(p)), base(std::move(b)), app(std::move(a)) {
    // The handler reads shell only when called, and the Shell constructor sets it. Without
    // parts.command every command is answered with an error naming it.
    handler = [this](std::string_view name, const json::Value& args) -> Result<json::Value> {
        if (!parts.command) return Error("bilinmeyen komut: " + std::string(name));
        return parts.command(*shell, name, args);
    };
}

Result<GtkWindow*> Shell::Impl::build_window(bool minimized) {
    // A second call returns the window already built and ignores minimized.
    if (main) return main;
    const auto page = page_url(base);
    auto* window = GTK_WINDOW(gtk_application_window_new(app.get()));
    gtk_window_set_role(window, "main");
    gtk_widget_set_name(GTK_WIDGET(window), "main");
    gtk_window_set_title(window, "Velmar Operatör");
    gtk_window_set_default_size(window, kMainWidth, kMainHeight);
    GdkGeometry hints{};
    hints.min_width = kMainMinWidth;
    hints.min_height = kMainMinHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    auto* web = WEBKIT_WEB_VIEW(webkit_web_view_new());
    keep_hidden_page_timers(webkit_web_view_get_settings(web));
    // The web application opens its pop-ups from its own code, not only from
    // clicks; the new-window policy decides what becomes a window.
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(web),
                                                                  TRUE);
    g_signal_connect(web, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(web, "create", G_CALLBACK(on_create), this);
    // Labelled main, unlike the pop-ups' sayfa-N labels.
    bridge::attach(web, "main", config, handler);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
    gtk_widget_show(GTK_WIDGET(web));
    webkit_web_view_load_uri(web, std::string(page.buffer()).c_str());
    // main and view are recorded only once the whole window is built, so show_main and
    // evaluate_in_main do nothing before then.
    main = window;
    view = web;
    // With minimized the window is built and its page loads, but the window is not shown until
    // show_main brings it up.
    if (!minimized) gtk_window_present(window);
    return window;
}

void Shell::Impl::show_main_now() {
    // Does nothing before build_window; deiconify and show come before present so a minimized or
    // hidden window is brought back first.
    if (!main) return;
    gtk_window_deiconify(main);
    gtk_widget_show(GTK_WIDGET(main));
    gtk_window_present_with_time(main, server_time(main));
}

void Shell::Impl::open_external(const char* uri) {
    if (!uri || !externally_openable(uri)) return;
    GError* raw = nullptr;
    // Success through the GIO default ends here; otherwise the error is freed and xdg-open is
    // tried.
    if (g_app_info_launch_default_for_uri(uri, nullptr, &raw)) return;
    GErrorPtr error(raw);
    // No default application known to GIO: let xdg-open find one. An argument
    // vector, never a shell; GLib reaps the child.
    const gchar* argv[] = {"xdg-open", uri, nullptr};
    g_spawn_async(
        nullptr, const_cast<gchar**>(argv), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, nullptr, nullptr);
}

WebKitWebView* Shell::Impl::open_popup(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only the popup outcome builds a window; open_external and refuse return no view, the first
    // after sending the URI out.
    switch (new_window_decision(base, uri ? uri : "")) {
        case NewWindow::open_external:
            open_external(uri);
            return nullptr;
        case NewWindow::refuse:
            return nullptr;
        case NewWindow::popup:
            break;
    }
    // The number is taken before the view is made, so a view that fails still uses one: with
    // next_popup at 3, this window is sayfa-3 and the next one sayfa-4.
    const std::uint32_t n = next_popup.fetch_add(1);
    const std::string label = "sayfa-" + std::to_string(n);
    // A view returned from create has to be related to the requesting view, here the main view.
    auto* web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
    if (!web) return nullptr;
    // A plain toplevel tied to the application with set_application, so the application stays
    // alive while it is open.
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_application(window, app.get());
    gtk_window_set_role(window, label.c_str());
    gtk_widget_set_name(GTK_WIDGET(window), label.c_str());
    gtk_window_set_title(window, "Velmar");
    gtk_window_set_default_size(window, kPopupWidth, kPopupHeight);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
    // The window is shown and sized only on ready-to-show; title changes follow the page, and
    // close destroys the window.
    g_signal_connect(web, "ready-to-show", G_CALLBACK(on_popup_ready), window);
    g_signal_connect(web, "notify::title", G_CALLBACK(on_popup_title), window);
    g_signal_connect(web, "close", G_CALLBACK(on_popup_close), window);
    // Pop-ups get no command permission; answer their calls with a refusal.
    bridge::attach(web, g_intern_string(label.c_str()), config, handler);
    return web;
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->shell = this; }
Shell::~Shell() = default;

GtkApplication* Shell::app() const { return impl_->app.get(); }
const Config& Shell::config() const { return impl_->config; }
Result<GtkWindow*> Shell::build_window(bool minimized) { return impl_->build_window(minimized); }
GtkWindow* Shell::main_window() const { return impl_->main; }
WebKitWebView* Shell::main_view() const { return impl_->view; }

void Shell::show_main() {
    // Runs at once when called on the thread that owns the default context, and is otherwise
    // queued there; impl_ must still be alive when it runs.
    g_main_context_invoke(
        nullptr,
        [](gpointer p) {
            static_cast<Impl*>(p)->show_main_now();
            return gboolean(G_SOURCE_REMOVE);
        },
        impl_.get());
}

void Shell::evaluate_in_main(std::string script) {
    struct Job {
        Impl* impl;
        std::string script;
    };
    // The script travels in a heap Job that the destroy notify frees once the call has run; if the
    // view is still null at that time, the script is dropped.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) {
            auto* job = static_cast<Job*>(p);
            if (job->impl->view)
                webkit_web_view_evaluate_javascript(job->impl->view, job->script.c_str(),
                                                    gssize(job->script.size()), nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
            return gboolean(G_SOURCE_REMOVE);
        },
        new Job{impl_.get(), std::move(script)}, [](gpointer p) { delete static_cast<Job*>(p); });
}

void Shell::quit(int status) {
    // exit_status is set before g_application_quit, which only asks the main loop to end.
    impl_->exit_status = status;
    g_application_quit(G_APPLICATION(impl_->app.get()));
}

}  // namespace velmar::console
