// The console's pure rules: the mode test, base and page URLs, origins and the
// allowed list, navigation and new-window decisions, and the bridge's
// permission check.

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include <optional>
#include <string>
#include <vector>

#include "operator/bridge.hpp"
#include "operator/config.hpp"
#include "operator/console.hpp"
#include "operator/origin.hpp"
#include "operator/policy.hpp"
#include "operator/urls.hpp"

namespace velmar::console {
namespace {

boost::urls::url_view url(std::string_view s) { return boost::urls::parse_uri(s).value(); }

const Config& config() {
    static const Config c = build_config().value();
    return c;
}

TEST(ConsoleModeTest, OnlyExactArgumentsAfterTheProgramPath) {
    struct Case {
        std::vector<std::string> args;
        bool want;
    };
    const Case cases[] = {
        {{"velmar", "--operator"}, true},
        {{"velmar", "--keyhook"}, true},
        {{"velmar", "--minimized", "--operator"}, true},
        {{"velmar"}, false},
        {{"--operator"}, false},  // the program path itself does not count
        {{"velmar", "--Operator"}, false},
        {{"velmar", "--operator=1"}, false},
        {{"velmar", "--operator "}, false},
        {{"velmar", "-operator"}, false},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (auto& a : const_cast<std::vector<std::string>&>(c.args)) argv.push_back(a.data());
        EXPECT_EQ(requested(int(argv.size()), argv.data()), c.want) << c.args.back();
    }
}

TEST(ConsoleUrls, BaseFromVlUrlOrBuiltIn) {
    const std::string builtin = "https://signal.velmar.app";
    struct Case {
        std::optional<std::string> vl;
        std::string want_page;
    };
    const Case cases[] = {
        {std::nullopt, "https://signal.velmar.app/operator"},
        {"http://localhost:8080/panel/x?y=1#z", "http://localhost:8080/operator"},
        {"HTTPS://Panel.Example.COM:8443/", "https://panel.example.com:8443/operator"},
        {"https://user:pw@example.com/a", "https://user:pw@example.com/operator"},
        {"http://[::1]:9000", "http://[::1]:9000/operator"},
        {"", "https://signal.velmar.app/operator"},
        {"not a url", "https://signal.velmar.app/operator"},
        {"/relative/path", "https://signal.velmar.app/operator"},
        // Parses, but cannot take a path: the built-in origin.
        {"mailto:destek@example.com", "https://signal.velmar.app/operator"},
        {"data:text/html,hi", "https://signal.velmar.app/operator"},
        {"http://example.com/\xff", "https://signal.velmar.app/operator"},
    };
    for (const auto& c : cases) {
        const auto base =
            base_url(c.vl ? std::optional<std::string_view>(*c.vl) : std::nullopt, builtin);
        EXPECT_EQ(std::string(page_url(base).buffer()), c.want_page) << c.vl.value_or("(unset)");
    }
}

TEST(ConsoleOrigins, SameOriginFollowsTheUrlStandard) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"https://example.com/a", "https://example.com:443/b?c", true},
        {"https://example.com", "https://example.com:0443/", true},
        {"http://example.com", "http://example.com:80/", true},
        {"ws://example.com", "ws://example.com:80", true},
        {"wss://example.com", "wss://example.com:443", true},
        {"ftp://example.com", "ftp://example.com:21", true},
        {"HTTPS://EXAMPLE.com/", "https://example.COM/", true},
        {"https://example.com", "http://example.com", false},
        {"https://example.com", "https://example.com:8443", false},
        {"http://example.com", "http://example.com:443", false},
        {"https://example.com", "https://www.example.com", false},
        {"http://localhost:3000", "http://localhost:3001", false},
        {"http://localhost:3000", "http://127.0.0.1:3000", false},
        {"foo://example.com", "foo://example.com:1", false},
        {"foo://example.com", "foo://example.com", true},
        {"https://example.com", "https://example.com:99999", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_origin(url(c.a), url(c.b)), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(same_origin(url(c.b), url(c.a)), c.same) << c.b << " vs " << c.a;
    }
}

TEST(ConsoleOrigins, TheSixPatternsAgainstFrameUrls) {
    const auto& patterns = config().allowed_origins;
    const std::string h1 = VELMAR_SERVICE_HOST_1, h2 = VELMAR_SERVICE_HOST_2,
                      h3 = VELMAR_SERVICE_HOST_3;
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://" + h1 + "/operator", true},
        {"https://" + h1 + ":443/deep/path?q#f", true},
        {"https://" + h2 + "/", true},
        {"https://" + h3 + "/x", true},
        {"https://" + h1 + ":8443/operator", false},
        {"http://" + h1 + "/operator", false},
        {"https://evil." + h1 + "/", false},
        {"https://" + h1 + ".evil.example/", false},
        {"http://localhost/", true},
        {"http://localhost:1/", true},
        {"http://localhost:65535/a", true},
        {"http://LOCALHOST:8080/", true},
        {"http://127.0.0.1:5173/", true},
        {"https://localhost/", false},
        {"https://localhost:8443/", false},
        {"https://127.0.0.1/", false},
        {"http://127.0.0.2:80/", false},
        {"http://[::1]:8080/", false},
        {"about:blank", false},
        {"about:srcdoc", false},
        {"data:text/html,x", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed(c.url, patterns), c.allowed) << c.url;
}

TEST(ConsoleConfig, BuiltInValues) {
    const auto& c = config();
    EXPECT_EQ(c.product_name, "Velmar");
    EXPECT_EQ(c.identifier, "com.brenuk.velmar.operator");
    EXPECT_EQ(c.version, "0.1.0");
    EXPECT_EQ(c.window_icon_rgba.size(), 4096u);
    EXPECT_EQ(c.allowed_origins.size(), 5u);  // plus the built-in content
    EXPECT_EQ(c.builtin_origin, std::string("https://") + VELMAR_SERVICE_HOST_1);
    EXPECT_NE(c.builtin_page.find("<title>Velmar Operatör</title>"), std::string::npos);
    EXPECT_NE(c.builtin_page.find("charset=\"utf-8\""), std::string::npos);
}

TEST(ConsolePolicy, MainWindowNavigation) {
    const auto base = url("https://panel.example.com/anything?x");
    struct Case {
        const char* target;
        Navigation want;
    };
    const Case cases[] = {
        {"https://panel.example.com/operator", Navigation::allow},
        {"https://panel.example.com:443/other", Navigation::allow},
        {"HTTPS://PANEL.example.com/", Navigation::allow},
        {"about:blank", Navigation::allow},
        {"about:srcdoc", Navigation::allow},
        {"http://panel.example.com/", Navigation::open_external},
        {"https://panel.example.com:8443/", Navigation::open_external},
        {"https://docs.example.org/help", Navigation::open_external},
        {"mailto:destek@example.com", Navigation::open_external},
        {"MAILTO:destek@example.com", Navigation::open_external},
        {"file:///etc/passwd", Navigation::refuse},
        {"javascript:alert(1)", Navigation::refuse},
        {"tel:+900000000", Navigation::refuse},
        {"custom-app://open", Navigation::refuse},
        {"data:text/html,x", Navigation::refuse},
        {"not a url", Navigation::refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(navigation_decision(base, c.target), c.want) << c.target;
}

TEST(ConsolePolicy, NewWindowRequests) {
    const auto base = url("http://localhost:8080");
    struct Case {
        const char* target;
        NewWindow want;
    };
    const Case cases[] = {
        {"http://localhost:8080/popup.html", NewWindow::popup},
        {"http://LOCALHOST:8080/", NewWindow::popup},
        {"http://localhost:8081/", NewWindow::open_external},
        {"http://127.0.0.1:8080/", NewWindow::open_external},
        {"https://example.com/", NewWindow::open_external},
        {"mailto:a@example.com", NewWindow::open_external},
        {"about:blank", NewWindow::refuse},
        {"file:///tmp/x", NewWindow::refuse},
        {"ftp://example.com/", NewWindow::refuse},
        {"", NewWindow::refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(new_window_decision(base, c.target), c.want) << c.target;
}

TEST(ConsoleBridge, ReadsTheCallFromItsSchemeUrl) {
    using bridge::Call;
    const std::pair<const char*, std::optional<Call>> cases[] = {
        {"velmar-command:desktop_info?null", Call{"desktop_info", "null"}},
        {"velmar-command:notify?%7B%22title%22%3A%22%C5%9F%22%7D",
         Call{"notify", R"({"title":"ş"})"}},
        {"velmar-command:a%3Fb?x?y%25", Call{"a?b", "x?y%"}},  // the first '?' splits
        {"velmar-command:%ff?", Call{"\xff", ""}},
        {"velmar-command:capture", std::nullopt},
        {"velmar-command:x?%zz", std::nullopt},
        {"velmar-command:x?%4", std::nullopt},
        {"velmar-command:x?a%", std::nullopt},
        {"http://localhost/velmar-command:x?null", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(bridge::read_call(url), want) << url;
}

TEST(ConsoleBridge, OnlyTheMainWindowAndAllowedDocumentsMayCall) {
    struct Case {
        bool main;
        const char* initiator;
        bool want;
    } cases[] = {
        {true, "http://localhost:9", true},
        {true, "http://127.0.0.1:65535", true},
        {true, "https://signal.velmar.app", true},
        {true, "https://velmar.app:443", true},
        {false, "http://localhost:9", false},  // a pop-up
        {true, "https://localhost:9", false},
        {true, "https://signal.velmar.app:8443", false},
        {true, "http://signal.velmar.app", false},
        {true, "http://127.0.0.2:9", false},
        {true, "null", false},  // an opaque origin (sandboxed frame, data: URL)
        {true, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bridge::permit(config(), c.main, c.initiator, "notify").ok(), c.want)
            << c.initiator << " main=" << c.main;
    const auto refused = bridge::permit(config(), true, "about:blank", "capture");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "izin verilmedi: capture");
}

TEST(ConsoleBridge, EveryCallGetsAValueOrAnErrorTextAndOnlyPermittedOnesRun) {
    std::vector<std::string> ran;
    const bridge::Handler handler = [&](std::string_view name,
                                        const json::Value& args) -> Result<json::Value> {
        ran.emplace_back(name);
        if (name == "notify") return Error("\"notify\" komutunun argümanı geçersiz");
        return json::Value{{"args", args}};
    };
    const std::string allowed = "http://localhost:8080";
    struct Case {
        bool main;
        std::string initiator;
        std::string url;
        std::string want;
    } cases[] = {
        {true, allowed, "velmar-command:capture?%7B%22on%22%3Atrue%7D",
         R"({"ok":true,"value":{"args":{"on":true}}})"},
        {true, allowed, "velmar-command:desktop_info?null", R"({"ok":true,"value":{"args":null}})"},
        {true, allowed, "velmar-command:notify?%7B%7D",
         R"({"error":"\"notify\" komutunun argümanı geçersiz","ok":false})"},
        {false, allowed, "velmar-command:capture?null",
         R"({"error":"izin verilmedi: capture","ok":false})"},
        {true, "http://127.0.0.2:8080", "velmar-command:capture?null",
         R"({"error":"izin verilmedi: capture","ok":false})"},
        {true, allowed, "velmar-command:quit?null",
         R"({"error":"bilinmeyen komut: quit","ok":false})"},
        {true, allowed, "velmar-command:Capture?null",
         R"({"error":"bilinmeyen komut: Capture","ok":false})"},
        {true, allowed, "velmar-command:capture?%7B",
         R"({"error":"geçersiz argümanlar: capture","ok":false})"},
        {true, allowed, "velmar-command:capture?%22%FF%22",
         R"({"error":"geçersiz argümanlar: capture","ok":false})"},
        {true, "null", "velmar-command:%FF?null", R"({"error":"izin verilmedi: �","ok":false})"},
        {true, allowed, "velmar-command:capture", R"({"error":"geçersiz istek","ok":false})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bridge::answer(config(), c.main, c.initiator, c.url, handler), c.want) << c.url;
    EXPECT_EQ(ran, (std::vector<std::string>{"capture", "desktop_info", "notify"}));
}

}  // namespace
}  // namespace velmar::console
