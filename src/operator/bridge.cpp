#include "operator/bridge.hpp"

#include <algorithm>
#include <string>

#include "operator/origin.hpp"

namespace velmar::console::bridge {

namespace {

struct Attachment {
    std::string label;
    const Config* config;
    const Handler* handler;
};

// (resolved, payload) for one call.
std::pair<bool, std::string> answer(const Attachment& a, GVariant* params) {
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kInvokeType)))
        return {false, "geçersiz istek"};
    const gchar* name = nullptr;
    const gchar* args_text = nullptr;
    const gchar* frame_url = nullptr;
    gboolean main_frame = FALSE;
    g_variant_get(params, "(&s&s&sb)", &name, &args_text, &frame_url, &main_frame);
    if (auto ok = permit(*a.config, a.label, frame_url, name); !ok)
        return {false, ok.error().text()};
    const auto& known = a.config->commands;
    if (std::find(known.begin(), known.end(), name) == known.end())
        return {false, std::string("bilinmeyen komut: ") + name};
    auto args = json::parse(args_text);
    if (!args) return {false, std::string("geçersiz argümanlar: ") + name};
    if (!*a.handler) return {false, std::string("bilinmeyen komut: ") + name};
    auto result = (*a.handler)(name, args->value);
    if (!result) return {false, result.error().text()};
    return {true, json::dump(*result)};
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), kInvoke) != 0) return FALSE;
    const auto [resolved, payload] =
        answer(*static_cast<Attachment*>(data), webkit_user_message_get_parameters(message));
    // A floating reference that the reply takes over.
    webkit_user_message_send_reply(
        message, webkit_user_message_new(
                     kInvoke, g_variant_new(kReplyType, gboolean(resolved), payload.c_str())));
    return TRUE;
}

}  // namespace

Result<void> permit(const Config& config, std::string_view window_label, std::string_view frame_url,
                    std::string_view name) {
    const bool granted =
        window_label == config.command_window && allowed(frame_url, config.allowed_origins);
    if (!granted) return Error("izin verilmedi: " + std::string(name));
    return success();
}

void attach(WebKitWebView* view, const char* window_label, const Config& config,
            const Handler& handler) {
    g_signal_connect_data(
        view, "user-message-received", G_CALLBACK(on_user_message),
        new Attachment{window_label, &config, &handler},
        [](gpointer p, GClosure*) { delete static_cast<Attachment*>(p); }, GConnectFlags(0));
}

}  // namespace velmar::console::bridge
