// Runs inside WebKit's web processes. Gives every frame window.velmar.invoke
// (name, args), which returns a Promise, and sends each call to the console
// with the calling frame's own URL and whether it is the main frame; the
// console decides and always answers. The frame is known here, not in the UI
// process: a script message from an iframe would carry only the top page's
// address, and pop-ups share the opener's handlers.

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

namespace {

constexpr const char* kInvoke = "velmar.invoke";

// Installed before any of the page's scripts run, so the page cannot have
// replaced JSON.stringify or Promise yet.
constexpr const char* kInstaller = R"JS(
(function (post) {
  const stringify = JSON.stringify, P = Promise, E = Error, S = String;
  const api = {};
  Object.defineProperty(api, 'invoke', {
    value: function invoke(name, args) {
      return new P(function (resolve, reject) {
        let text;
        try {
          text = stringify(args === undefined ? null : args);
        } catch (e) {
          reject(new E('geçersiz argümanlar: ' + S(name)));
          return;
        }
        if (typeof text !== 'string') text = 'null';
        post(S(name), text, resolve, reject);
      });
    },
  });
  Object.freeze(api);
  Object.defineProperty(window, 'velmar', {value: api, writable: true, configurable: true});
})
)JS";

template <class T>
struct Unref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};

// What one call waits for: the page's two settlement functions.
struct Pending {
    Pending(JSCValue* res, JSCValue* rej)
        : resolve(JSC_VALUE(g_object_ref(res))), reject(JSC_VALUE(g_object_ref(rej))) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    JSCValue* resolve;
    JSCValue* reject;
    ~Pending() {
        g_object_unref(resolve);
        g_object_unref(reject);
    }
};

void settle(Pending& p, bool resolved, const char* payload) {
    JSCContext* ctx = jsc_value_get_context(p.resolve);
    if (resolved) {
        JSCValue* value = jsc_value_new_from_json(ctx, payload);
        if (!value) value = jsc_value_new_null(ctx);
        JSCValue* r = jsc_value_function_call(p.resolve, JSC_TYPE_VALUE, value, G_TYPE_NONE);
        if (r) g_object_unref(r);
        g_object_unref(value);
        return;
    }
    JSCValue* error_ctor = jsc_context_get_value(ctx, "Error");
    JSCValue* error = nullptr;
    // The global Error may have been replaced by the page; fall back to the
    // message text alone.
    if (error_ctor && jsc_value_is_constructor(error_ctor))
        error = jsc_value_constructor_call(error_ctor, G_TYPE_STRING, payload, G_TYPE_NONE);
    if (!error) error = jsc_value_new_string(ctx, payload);
    JSCValue* r = jsc_value_function_call(p.reject, JSC_TYPE_VALUE, error, G_TYPE_NONE);
    if (r) g_object_unref(r);
    g_object_unref(error);
    if (error_ctor) g_object_unref(error_ctor);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    gboolean resolved = FALSE;
    const gchar* payload = "izin verilmedi";
    GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)")))
        g_variant_get(params, "(b&s)", &resolved, &payload);
    settle(*p, resolved, payload);
    if (reply) g_object_unref(reply);
}

// Bound to one frame of one page when its window object is (re)created.
struct Caller {
    WebKitWebPage* page;  // weak: the page outlives its frames' scripts
    WebKitFrame* frame;   // strong
    ~Caller() { g_object_unref(frame); }
};

void post(GPtrArray* args, gpointer data) {
    auto* caller = static_cast<Caller*>(data);
    if (args->len != 4) return;
    auto* name = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
    auto* text = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
    auto pending = std::make_unique<Pending>(static_cast<JSCValue*>(g_ptr_array_index(args, 2)),
                                             static_cast<JSCValue*>(g_ptr_array_index(args, 3)));
    gchar* name_s = jsc_value_to_string(name);
    gchar* text_s = jsc_value_to_string(text);
    // The frame's own document URL at the time of the call: its origin is
    // what the console checks.
    const gchar* uri = webkit_frame_get_uri(caller->frame);
    GVariant* params = g_variant_new("(sssb)", name_s, text_s, uri ? uri : "",
                                     gboolean(webkit_frame_is_main_frame(caller->frame)));
    g_free(name_s);
    g_free(text_s);
    webkit_web_page_send_message_to_view(caller->page, webkit_user_message_new(kInvoke, params),
                                         nullptr, on_reply, pending.release());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!ctx) return;
    JSCValue* installer = jsc_context_evaluate(ctx, kInstaller, -1);
    auto* caller = new Caller{page, WEBKIT_FRAME(g_object_ref(frame))};
    JSCValue* fn = jsc_value_new_function_variadic(
        ctx, "post", G_CALLBACK(post), caller, [](gpointer p) { delete static_cast<Caller*>(p); },
        G_TYPE_NONE);
    if (installer && jsc_value_is_function(installer)) {
        JSCValue* r = jsc_value_function_call(installer, JSC_TYPE_VALUE, fn, G_TYPE_NONE);
        if (r) g_object_unref(r);
    }
    g_object_unref(fn);
    if (installer) g_object_unref(installer);
    g_object_unref(ctx);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(
    WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
