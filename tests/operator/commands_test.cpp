#include "operator/commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "util/utf8.hpp"

namespace velmar::console::commands {
namespace {

struct FakeContext : Context {
    bool focused = false;
    std::vector<std::pair<std::string, std::string>> shown;
    int attention = 0;
    std::vector<bool> capture;

    bool main_focused() override { return focused; }
    void show_notification(std::string t, std::string b) override { shown.emplace_back(t, b); }
    void request_attention() override { ++attention; }
    void set_capture(bool on) override { capture.push_back(on); }
    std::string version() override { return "0.1.0"; }
};

json::Value parse(const char* text) { return json::parse(text)->value; }

TEST(Commands, NamesAreExact) {
    for (const char* n : {"capture", "desktop_info", "notify"}) EXPECT_TRUE(known(n)) << n;
    FakeContext ctx;
    for (const char* n : {"Capture", "desktop-info", "notify ", "", "quit"}) {
        EXPECT_FALSE(known(n)) << n;
        EXPECT_FALSE(handle(n, parse(R"({"on":true})"), ctx).ok()) << n;
    }
    EXPECT_TRUE(ctx.capture.empty());
}

TEST(Commands, CaptureTakesABooleanOn) {
    FakeContext ctx;
    auto on = handle("capture", parse(R"({"on":true})"), ctx);
    ASSERT_TRUE(on.ok());
    EXPECT_TRUE(on->is_null());
    EXPECT_TRUE(handle("capture", parse(R"({"on":false,"x":1})"), ctx).ok());
    EXPECT_EQ(ctx.capture, (std::vector<bool>{true, false}));
    for (const char* bad : {"null", "{}", R"({"on":"true"})", R"({"on":1})", R"({"on":null})",
                            R"([true])", R"({"On":true})"}) {
        auto r = handle("capture", parse(bad), ctx);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_NE(r.error().text().find("\"on\""), std::string::npos) << r.error().text();
    }
    EXPECT_EQ(ctx.capture.size(), 2u);  // the state stays as it was
}

TEST(Commands, DesktopInfoAlwaysOffersKeyCapture) {
    FakeContext ctx;
    for (const char* args : {"null", "{}", R"({"anything":[1]})"}) {
        auto r = handle("desktop_info", parse(args), ctx);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(json::dump(*r), R"({"keyCapture":true,"version":"0.1.0"})");
    }
}

TEST(Commands, NotifyCutsTitleAndBodyByCharacters) {
    const std::string title200 = std::string(150, 'a') + std::string(50 * 1, 'b');
    std::string turkish;  // 2-byte and 4-byte characters count once each
    for (int i = 0; i < 100; ++i) turkish += "ş😀İ";
    struct Case {
        std::string title, body, want_title, want_body;
    } cases[] = {
        {title200, "kısa", title200.substr(0, 120), "kısa"},
        {turkish, turkish, utf8::truncate_scalars(turkish, 120), turkish},  // 300 kept whole
        {"t", turkish + "x", "t", turkish},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        FakeContext ctx;
        auto r = handle("notify", json::Value{{"title", c.title}, {"body", c.body}}, ctx);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->is_null());
        ASSERT_EQ(ctx.shown.size(), 1u);
        EXPECT_EQ(ctx.shown[0].first, c.want_title);
        EXPECT_EQ(ctx.shown[0].second, c.want_body);
        EXPECT_EQ(utf8::count_scalars(ctx.shown[0].first),
                  std::min<std::size_t>(120, utf8::count_scalars(c.title)));
        EXPECT_EQ(ctx.attention, 1);
    }
}

TEST(Commands, NotifyIsSilentWhileTheWindowHasFocus) {
    FakeContext ctx;
    ctx.focused = true;
    auto r = handle("notify", parse(R"({"title":"Yeni talep","body":"ID 123"})"), ctx);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(ctx.shown.empty());
    EXPECT_EQ(ctx.attention, 0);
}

TEST(Commands, NotifyWantsTwoTexts) {
    FakeContext ctx;
    for (const char* bad :
         {"null", R"({"title":"t"})", R"({"body":"b"})", R"({"title":1,"body":"b"})",
          R"({"title":"t","body":null})", R"({"title":["t"],"body":"b"})"}) {
        EXPECT_FALSE(handle("notify", parse(bad), ctx).ok()) << bad;
    }
    EXPECT_TRUE(ctx.shown.empty());
    EXPECT_EQ(ctx.attention, 0);
}

}  // namespace
}  // namespace velmar::console::commands
