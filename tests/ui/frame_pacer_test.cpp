// Frames drawn without input: one per request, and more while the layout
// moves, so that the scroll bar follows a screen the core changed.

#include "ui/frame_pacer.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <ostream>

#include "fake_shell.hpp"
#include "ui/app.hpp"
#include "ui/style.hpp"

namespace velmar::ui {

void PrintTo(const Layout& l, std::ostream* os) {
    *os << "{width " << l.width << ", content " << l.content_height << ", scroll " << l.scroll_max
        << "}";
}

namespace {

// Draws while the pacer wants frames; the layout of the n-th frame (from 0)
// is `layout(n)`. Returns the number of frames drawn (at most 100).
int draw_all(FramePacer& pacer, const std::function<Layout(int)>& layout) {
    int n = 0;
    while (pacer.due() && n < 100) pacer.drawn(layout(n++));
    return n;
}

Layout tall(float h) { return Layout{.width = 392.0f, .content_height = h}; }

TEST(FramePacer, DrawsUntilTheLayoutHoldsStillAtMostAFewFramesMore) {
    struct Case {
        const char* name;
        int wanted;
        // The frame before the request, then each frame drawn; the last repeats.
        std::vector<float> heights;
        int frames;
    } cases[] = {
        {"nothing moves", 1, {500}, 1},
        {"moves on the first frame, then holds", 1, {500, 900}, 2},
        {"moves over three frames", 1, {500, 900, 950, 960}, 4},
        {"input's frames absorb the moves", 3, {500, 900}, 3},
        {"moves on input's last frame", 3, {500, 500, 500, 900}, 4},
        {"never holds still", 1, {}, 1 + FramePacer::kSettleFrames},
    };
    for (const auto& c : cases) {
        FramePacer pacer;
        pacer.drawn(tall(c.heights.empty() ? 500 : c.heights[0]));
        pacer.want(c.wanted);
        const int drawn = draw_all(pacer, [&](int n) {
            if (c.heights.empty()) return tall(static_cast<float>(n % 2 ? 500 : 600));
            return tall(c.heights[std::min<std::size_t>(n + 1, c.heights.size() - 1)]);
        });
        EXPECT_EQ(drawn, c.frames) << c.name;
    }
}

TEST(FramePacer, ANewRequestGivesFramesForSettlingAgain) {
    FramePacer pacer;
    pacer.drawn(tall(0));
    pacer.want(1);
    // Moves for ever: the first request stops after its settling frames.
    int frame = 0;
    auto moving = [&](int) { return tall(static_cast<float>(++frame)); };
    EXPECT_EQ(draw_all(pacer, moving), 1 + FramePacer::kSettleFrames);
    EXPECT_FALSE(pacer.due());
    pacer.want(1);
    EXPECT_EQ(draw_all(pacer, moving), 1 + FramePacer::kSettleFrames);
}

// The real frame logic inside the toolkit, without a window.
struct Toolkit {
    Toolkit() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(440, 700);
        io.DeltaTime = 1.0f / 60.0f;
        fonts.install(io);
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        setup_theme(ImGui::GetStyle());
    }
    ~Toolkit() { ImGui::DestroyContext(); }
    Layout frame(App& app) {
        ImGui::NewFrame();
        app.ui(false);
        ImGui::Render();
        return app.layout;
    }
    FontSet fonts;
};

TEST(FramePacer, AScreenTheCoreChangedGetsTheScrollBarOfItsOwnContent) {
    Toolkit tk;
    auto shared = state::Shared::create("012345", false, false, "Acme", "Ayşe");
    auto [tx, rx] = chan::unbounded<state::Cmd>();
    testing::FakeShell shell;
    App app(shared, tx, shell, false, std::nullopt, "mac-mini");
    // Screens one after the other as the core alone sets them.
    const std::vector<std::pair<const char*, std::function<void(state::View&)>>> changes = {
        {"registered",
         [](state::View& v) {
             v.phase = state::Ready{};
             v.agent_id = "123456789";
         }},
        {"session accepted without asking",
         [](state::View& v) { v.phase = state::Connected{"Operatör"}; }},
        {"session over", [](state::View& v) { v.phase = state::Ready{}; }},
        // (The settings were opened by a click, whose frames come from input;
        // the card appears when the core has stored the password.)
        {"settings: permanent access stored, the enrolment card appears",
         [&](state::View& v) {
             app.settings_open = true;
             v.access_set = true;
         }},
        {"enrolment under way", [](state::View& v) { v.enrolling = true; }},
        {"enrolment refused",
         [](state::View& v) {
             v.enrolling = false;
             v.enroll_result = {false, "Kayıt parolası yanlış, lütfen destek ekibine danışın."};
         }},
        {"permanent access removed, the card goes", [](state::View& v) { v.access_set = false; }},
    };
    FramePacer pacer;
    pacer.want(2);
    while (pacer.due()) pacer.drawn(tk.frame(app));
    int stale_after_one_frame = 0;
    for (const auto& [name, change] : changes) {
        shared.update(change);
        pacer.want(1);  // the wake-up
        Layout first = tk.frame(app);
        pacer.drawn(first);
        Layout last = first;
        while (pacer.due()) pacer.drawn(last = tk.frame(app));
        // What further frames would show: the pacer stopped there already.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(tk.frame(app), last) << name;
        if (first != last) ++stale_after_one_frame;
    }
    // The fault this guards against: one frame alone shows a stale scroll bar.
    EXPECT_GT(stale_after_one_frame, 0);
}

}  // namespace
}  // namespace velmar::ui
