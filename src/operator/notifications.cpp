#include "operator/notifications.hpp"

#include <gio/gio.h>

#include <deque>
#include <utility>

#include "operator/gobject.hpp"

namespace velmar::console {

namespace {

using GVariantPtr = glib::Owned<GVariant>;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A call the server does not answer is given up after this; nothing waits
// for it meanwhile.
constexpr int kCallTimeoutMs = 10000;
// Notifications held while the bus connection is being made.
constexpr std::size_t kMaxWaiting = 32;

struct Pending {
    std::string title;
    std::string body;
};

}  // namespace

struct Notifier::State {
    std::string app_name;
    GObjectPtr<GCancellable> cancel{g_cancellable_new()};
    GObjectPtr<GDBusConnection> bus;
    bool connecting = false;
    std::deque<Pending> waiting;
};

namespace {

using StatePtr = std::shared_ptr<Notifier::State>;

// What an asynchronous call carries to its completion.
struct Call {
    StatePtr state;
    Pending note;
};

void send(const StatePtr& state, Pending note);

void on_notified(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    GErrorPtr owned(error);  // the server's answer (an id) or its error is not used
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    GErrorPtr owned(error);
    if (!reply) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        // A server that cannot say what it parses gets the texts unescaped.
    }
    bool markup = false;
    if (reply) {
        GVariantIter* iter = nullptr;
        const char* cap = nullptr;
        g_variant_get(reply.get(), "(as)", &iter);
        while (g_variant_iter_next(iter, "&s", &cap))
            if (std::string_view(cap) == "body-markup") markup = true;
        g_variant_iter_free(iter);
    }
    const auto text = notification_text(call->note.title, call->note.body, markup);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* params = g_variant_new("(susssasa{sv}i)", call->state->app_name.c_str(), 0u, "",
                                     text.summary.c_str(), text.body.c_str(), nullptr, &hints, -1);
    g_dbus_connection_call(G_DBUS_CONNECTION(source), kService, kPath, kInterface, "Notify", params,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           call->state->cancel.get(), on_notified, nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StatePtr> holder(static_cast<StatePtr*>(data));
    StatePtr state = *holder;
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &error));
    GErrorPtr owned(error);
    state->connecting = false;
    auto waiting = std::move(state->waiting);
    state->waiting.clear();
    if (!bus) return;  // no session bus: nothing can be shown; a later show tries again
    state->bus = std::move(bus);
    for (auto& note : waiting) send(state, std::move(note));
}

void send(const StatePtr& state, Pending note) {
    if (!state->bus) {
        if (state->waiting.size() < kMaxWaiting) state->waiting.push_back(std::move(note));
        if (!state->connecting) {
            state->connecting = true;
            g_bus_get(G_BUS_TYPE_SESSION, state->cancel.get(), on_bus, new StatePtr(state));
        }
        return;
    }
    auto call = std::make_unique<Call>(Call{state, std::move(note)});
    g_dbus_connection_call(state->bus.get(), kService, kPath, kInterface, "GetCapabilities",
                           nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           state->cancel.get(), on_capabilities, call.release());
}

}  // namespace

NotificationText notification_text(std::string_view title, std::string_view body,
                                   bool body_markup) {
    NotificationText t{std::string(title), std::string(body)};
    if (body_markup) {
        GCharPtr escaped(g_markup_escape_text(t.body.data(), gssize(t.body.size())));
        t.body = escaped.get();
    }
    return t;
}

Notifier::Notifier(std::string app_name) : state_(std::make_shared<State>()) {
    state_->app_name = std::move(app_name);
}

Notifier::~Notifier() { g_cancellable_cancel(state_->cancel.get()); }

void Notifier::show(std::string title, std::string body) {
    send(state_, Pending{std::move(title), std::move(body)});
}

}  // namespace velmar::console
