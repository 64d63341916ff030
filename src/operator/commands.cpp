/*
 * Runs the three page commands against a Context, the only way they reach the console. handle
 * picks the body by exact name. It reads required fields through argument and reports a missing or
 * mistyped one through argument_error, before the command has done anything.
 */
#include "operator/commands.hpp"

#include "util/utf8.hpp"

namespace velmar::console::commands {

namespace {

// For example, "capture" with {"on":1} gives "\"on\" mantıksal değer olmalı" inside a context that
// names "capture".
Error argument_error(std::string_view command, std::string_view key, std::string_view kind) {
    return Error("\"" + std::string(key) + "\" " + std::string(kind) + " olmalı")
        .with_context("\"" + std::string(command) + "\" komutunun argümanı geçersiz");
}

// The argument `key` of `args`, or nullptr when args is not an object or
// lacks it.
const json::Value* argument(const json::Value& args, const char* key) {
    // When the page passed no arguments, args is null rather than an object, so every required
    // argument is reported missing.
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

bool known(std::string_view name) {
    // The comparison is byte-exact, so "Notify" is not known.
    return name == "capture" || name == "desktop_info" || name == "notify";
}

json::Value desktop_info(const std::string& version) {
    return json::Value{{"keyCapture", true}, {"version", version}};
}

void notify(Context& ctx, std::string_view title, std::string_view body) {
    // The texts are cut by Unicode scalar values, not bytes. A 200-character title keeps its first
    // 120.
    auto t = utf8::truncate_scalars(title, kTitleLimit);
    auto b = utf8::truncate_scalars(body, kBodyLimit);
    // The operator is looking at the console already.
    if (ctx.main_focused()) return;
    ctx.show_notification(std::move(t), std::move(b));
    // Attention is requested only when a notification was actually shown.
    ctx.request_attention();
}

Result<json::Value> handle(std::string_view name, const json::Value& args, Context& ctx) {
    if (name == "capture") {
        const auto* on = argument(args, "on");
        // Only a JSON boolean is accepted. 1 or "true" is refused and capture stays as it was.
        if (!on || !on->is_boolean()) return argument_error(name, "on", "mantıksal değer");
        ctx.set_capture(on->get<bool>());
        // A null value resolves the page's promise with null.
        return json::Value(nullptr);
    }
    if (name == "desktop_info") return desktop_info(ctx.version());
    if (name == "notify") {
        const auto* title = argument(args, "title");
        if (!title || !title->is_string()) return argument_error(name, "title", "metin");
        const auto* body = argument(args, "body");
        if (!body || !body->is_string()) return argument_error(name, "body", "metin");
        notify(ctx, title->get_ref<const std::string&>(), body->get_ref<const std::string&>());
        return json::Value(nullptr);
    }
    // Any other name fails here, even though the bridge has already filtered names against
    // config.commands.
    return Error("bilinmeyen komut: " + std::string(name));
}

}  // namespace velmar::console::commands
