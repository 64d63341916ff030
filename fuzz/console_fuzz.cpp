// The operator console's readers of text from outside: VL_URL and the page
// URL made from it, the URLs the main window's page navigates to or opens,
// the caller's origin the page bridge checks before a command runs, and the
// page calls as they arrive (the private scheme's URL with the command's name
// and JSON arguments). The first byte picks the reader; the rest is split at
// NUL bytes into its texts. The bridge's answer is checked against the parts
// it calls (the origin, then the command and its arguments).

#include <boost/url/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "next_part.hpp"
#include "operator/bridge.hpp"
#include "operator/commands.hpp"
#include "operator/config.hpp"
#include "operator/origin.hpp"
#include "operator/policy.hpp"
#include "operator/urls.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

using namespace velmar;
using namespace velmar::console;

namespace {

using velmar::fuzz::next_part;

constexpr std::string_view kBuiltinOrigin = "https://signal.velmar.app";

// The console's rule, with the service hosts of a default build.
const std::vector<OriginPattern> kAllowed = {
    {.scheme = "https", .host = "signal.velmar.app"},
    {.scheme = "https", .host = "panel.velmar.app"},
    {.scheme = "https", .host = "velmar.app"},
    {.scheme = "http", .host = "localhost", .any_port = true},
    {.scheme = "http", .host = "127.0.0.1", .any_port = true},
};

// What a console around the commands sees of them.
class Recorder final : public commands::Context {
  public:
    explicit Recorder(bool focused) : focused_(focused) {}
    bool main_focused() override { return focused_; }
    void show_notification(std::string title, std::string body) override {
        ++shown;
        this->title = std::move(title);
        this->body = std::move(body);
    }
    void request_attention() override {
        VELMAR_FUZZ_CHECK(shown == 1);  // after the notification
        ++attention;
    }
    void set_capture(bool on) override {
        ++captures;
        capture = on;
    }
    std::string version() override { return "0.1.0"; }

    int shown = 0, attention = 0, captures = 0;
    bool capture = false;
    std::string title, body;

  private:
    bool focused_;
};

// A document of the origin `initiator` may call the commands: an absolute URL
// whose origin is one of the allowed ones.
void check_frame(std::string_view initiator) {
    if (!allowed(initiator, kAllowed)) return;
    const auto parsed = boost::urls::parse_uri(initiator);
    VELMAR_FUZZ_CHECK(parsed.has_value());
    const Origin o = origin_of(*parsed);
    VELMAR_FUZZ_CHECK(!o.opaque && o.host);
    if (o.scheme == "https") {
        VELMAR_FUZZ_CHECK(o.port == 443);
        VELMAR_FUZZ_CHECK(*o.host == "signal.velmar.app" || *o.host == "panel.velmar.app" ||
                          *o.host == "velmar.app");
    } else {
        VELMAR_FUZZ_CHECK(o.scheme == "http");
        VELMAR_FUZZ_CHECK(*o.host == "localhost" || *o.host == "127.0.0.1");
    }
}

void check_base(std::string_view vl_url) {
    const auto base = base_url(vl_url, kBuiltinOrigin);
    VELMAR_FUZZ_CHECK(base.has_authority());
    const auto page = page_url(base);
    VELMAR_FUZZ_CHECK(page.encoded_path() == "/operator" && !page.has_query() &&
                      !page.has_fragment());
    // The page URL is the text the window loads: it must read back the same.
    const auto again = boost::urls::parse_uri(page.buffer());
    VELMAR_FUZZ_CHECK(again && again->buffer() == page.buffer());
    if (!origin_of(base).opaque) {
        VELMAR_FUZZ_CHECK(same_origin(base, page));
        VELMAR_FUZZ_CHECK(navigation_decision(base, page.buffer()) == Navigation::allow);
        VELMAR_FUZZ_CHECK(new_window_decision(base, page.buffer()) == NewWindow::popup);
    }
}

void check_policies(std::string_view vl_url, std::string_view target) {
    const auto base = base_url(vl_url, kBuiltinOrigin);
    const auto parsed = boost::urls::parse_uri(target);
    const bool same = parsed && same_origin(base, *parsed);
    if (parsed) VELMAR_FUZZ_CHECK(same == same_origin(*parsed, base));
    const bool openable = externally_openable(target);
    if (is_http(target)) VELMAR_FUZZ_CHECK(openable);

    switch (navigation_decision(base, target)) {
        case Navigation::allow:
            VELMAR_FUZZ_CHECK(same || (parsed && origin_of(*parsed).scheme == "about"));
            break;
        case Navigation::open_external:
            VELMAR_FUZZ_CHECK(!same && openable);
            break;
        case Navigation::refuse:
            VELMAR_FUZZ_CHECK(!same && !openable);
            break;
    }
    switch (new_window_decision(base, target)) {
        case NewWindow::popup:
            VELMAR_FUZZ_CHECK(same);
            break;
        case NewWindow::open_external:
            VELMAR_FUZZ_CHECK(!same && openable);
            break;
        case NewWindow::refuse:
            VELMAR_FUZZ_CHECK(!same && !openable);
            break;
    }
}

// The console's configuration with the service hosts of a default build.
Config fuzz_config() {
    Config c;
    c.commands = {"capture", "desktop_info", "notify"};
    c.allowed_origins = kAllowed;
    return c;
}

void check_command(bool focused, bool from_main, std::string_view initiator, std::string_view url) {
    static const Config config = fuzz_config();
    check_frame(initiator);
    Recorder ctx(focused);
    int ran = 0;
    std::optional<Result<json::Value>> result;
    const bridge::Handler handler = [&](std::string_view name, const json::Value& args) {
        ++ran;
        result = commands::handle(name, args, ctx);
        return *result;
    };
    const std::string text = bridge::answer(config, from_main, initiator, url, handler);
    // Every call is answered with {"ok": true, "value": ...} or {"ok": false,
    // "error": TEXT}, as valid JSON.
    const auto reply = json::parse(text);
    VELMAR_FUZZ_CHECK(reply && reply->value.is_object());
    const auto& r = reply->value;
    VELMAR_FUZZ_CHECK(r.contains("ok") && r["ok"].is_boolean());
    VELMAR_FUZZ_CHECK(r["ok"] ? r.size() == 2 && r.contains("value")
                              : r.size() == 2 && r.contains("error") && r["error"].is_string());

    const auto call = bridge::read_call(url);
    const bool permitted = from_main && allowed(initiator, kAllowed);
    if (!call || !permitted || !commands::known(call->name)) {
        // Refused before anything ran.
        VELMAR_FUZZ_CHECK(ran == 0 && !r["ok"]);
        VELMAR_FUZZ_CHECK(ctx.shown == 0 && ctx.attention == 0 && ctx.captures == 0);
        return;
    }
    const auto args = json::parse(call->args);
    VELMAR_FUZZ_CHECK(ran == (args ? 1 : 0));
    if (!args) return;  // "geçersiz argümanlar"
    const std::string_view name = call->name;
    VELMAR_FUZZ_CHECK(bool(r["ok"]) == result->ok());
    if (!*result) {
        // A refused call does nothing.
        VELMAR_FUZZ_CHECK(ctx.shown == 0 && ctx.attention == 0 && ctx.captures == 0);
        return;
    }
    VELMAR_FUZZ_CHECK(r["value"] == **result);
    if (name == "capture") {
        VELMAR_FUZZ_CHECK(ctx.captures == 1 && ctx.capture == args->value.at("on").get<bool>());
    } else if (name == "notify") {
        VELMAR_FUZZ_CHECK(ctx.shown == (focused ? 0 : 1) && ctx.attention == ctx.shown);
        if (ctx.shown) {
            const auto& title = args->value.at("title").get_ref<const std::string&>();
            const auto& body = args->value.at("body").get_ref<const std::string&>();
            VELMAR_FUZZ_CHECK(utf8::valid(ctx.title) && utf8::valid(ctx.body));
            VELMAR_FUZZ_CHECK(utf8::count_scalars(ctx.title) <= commands::kTitleLimit);
            VELMAR_FUZZ_CHECK(utf8::count_scalars(ctx.body) <= commands::kBodyLimit);
            VELMAR_FUZZ_CHECK(title.starts_with(ctx.title) && body.starts_with(ctx.body));
        }
    } else {
        VELMAR_FUZZ_CHECK(ctx.shown == 0 && ctx.captures == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            check_frame(next_part(rest));
            break;
        case 1:
            check_base(next_part(rest));
            break;
        case 2: {
            const auto vl_url = next_part(rest);
            check_policies(vl_url, next_part(rest));
            break;
        }
        default: {
            const bool focused = data[0] & 4;
            const bool from_main = !(data[0] & 8);
            const auto initiator = next_part(rest);
            check_command(focused, from_main, initiator, rest);
            break;
        }
    }
    return 0;
}
