// The X11 screen against a real X server (Xvfb started by the test).

#include <gtest/gtest.h>

#include <thread>

#include "capture/capture.hpp"
#include "platform/screen.hpp"
#include "support/temp_home.hpp"
#include "support/xvfb.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/Xlib.h>

namespace velmar::platform {
namespace {

using namespace std::chrono_literals;

using test::Xvfb;

// Fixture sharing one virtual X server across the suite. Each test points DISPLAY at it and opens
// its own connection for painting.
class X11Screen : public ::testing::Test {
  protected:
    // Started once for the whole suite and shared by every test in it.
    static void SetUpTestSuite() { server = new Xvfb(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        if (!Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        // DISPLAY is saved so TearDown can restore it, or unset it, leaving the environment as the
        // test found it.
        if (const char* d = std::getenv("DISPLAY")) old_display_ = d;
        ::setenv("DISPLAY", server->display().c_str(), 1);
        ::unsetenv("GDK_SCALE");
        dpy_ = XOpenDisplay(server->display().c_str());
        ASSERT_NE(dpy_, nullptr);
    }
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
        if (old_display_) {
            ::setenv("DISPLAY", old_display_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }

    // Fills the root window with `background` and a rectangle with `fill`.
    void paint(unsigned long background, XRectangle r, unsigned long fill) {
        Window root = DefaultRootWindow(dpy_);
        XSetWindowBackground(dpy_, root, background);
        XClearWindow(dpy_, root);
        GC gc = XCreateGC(dpy_, root, 0, nullptr);
        XSetForeground(dpy_, gc, fill);
        XFillRectangle(dpy_, root, gc, r.x, r.y, r.width, r.height);
        XFreeGC(dpy_, gc);
        // XSync waits until the server has processed the drawing, so a capture that follows sees
        // it.
        XSync(dpy_, False);
    }

    // Reads the four RGBA bytes at (x, y) of a frame whose rows are width*4 bytes apart.
    static std::array<std::uint8_t, 4> pixel(const Frame& f, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = f.rgba.data() + (std::size_t(y) * f.width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    static Xvfb* server;
    Display* dpy_ = nullptr;
    std::optional<std::string> old_display_;
};

Xvfb* X11Screen::server = nullptr;

using Px = std::array<std::uint8_t, 4>;

TEST_F(X11Screen, MonitorsAndOneImage) {
    // Background 0xC86432 must read back as RGBA {200, 100, 50, 255}. The rectangle covers x 10 to
    // 39 and y 20 to 59, so (39, 59) is inside and (40, 60) is outside.
    paint(0xC86432, {10, 20, 30, 40}, 0x00FF00);
    auto screen = x11_screen();
    EXPECT_TRUE(screen->capture_access());

    auto all = capture::monitors(*screen);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].width, 1280u);
    EXPECT_EQ(all[0].height, 720u);
    auto placed = capture::monitor_at(*screen, 0);
    ASSERT_TRUE(placed) << placed.error().text();
    EXPECT_EQ(placed->x, 0);
    EXPECT_EQ(placed->y, 0);

    auto f = screen->capture(placed->monitor);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_EQ(f->width, 1280u);
    ASSERT_EQ(f->height, 720u);
    ASSERT_EQ(f->rgba.size(), 1280u * 720u * 4u);
    EXPECT_EQ(pixel(*f, 0, 0), (Px{200, 100, 50, 255}));
    EXPECT_EQ(pixel(*f, 1279, 719), (Px{200, 100, 50, 255}));
    EXPECT_EQ(pixel(*f, 10, 20), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(*f, 39, 59), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(*f, 40, 60), (Px{200, 100, 50, 255}));

    // A part of the screen, at an offset.
    Monitor part = placed->monitor;
    // The region starts at (5, 15), so region pixel (5, 5) is screen pixel (10, 20), the
    // rectangle's top-left corner.
    part.pixel_x = 5;
    part.pixel_y = 15;
    part.pixel_width = 20;
    part.pixel_height = 10;
    auto g = screen->capture(part);
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_EQ(g->width, 20u);
    EXPECT_EQ(pixel(*g, 0, 0), (Px{200, 100, 50, 255}));
    EXPECT_EQ(pixel(*g, 5, 5), (Px{0, 255, 0, 255}));

    // Off the screen: an error, not the end of the process.
    part.pixel_x = 1275;
    // 1275 + 20 runs past the 1280-pixel width, so capture must return an error.
    EXPECT_FALSE(screen->capture(part));

    // An image handed back is filled again rather than allocated anew.
    const std::uint8_t* memory = f->rgba.data();
    // The buffer's address is kept before give_back so the next capture can be checked to reuse
    // it.
    screen->give_back(std::move(*f));
    auto again = screen->capture(placed->monitor);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->rgba.data(), memory);
    EXPECT_EQ(pixel(*again, 10, 20), (Px{0, 255, 0, 255}));
}

TEST_F(X11Screen, StreamSendsFirstFrameThenChanges) {
    // Rectangle and background share one colour, so the whole screen is plain navy and reads as
    // {0, 0, 128, 255}.
    paint(0x000080, {0, 0, 1, 1}, 0x000080);
    auto screen = x11_screen();
    auto placed = capture::monitor_at(*screen, 0);
    ASSERT_TRUE(placed);
    auto handle = screen->stream(placed->monitor);
    ASSERT_TRUE(handle) << handle.error().text();
    ASSERT_TRUE(handle->stream->start());

    // Waits for a frame up to 50 times 100 ms, skipping other events. Disconnection or timeout
    // yields nullopt.
    auto next = [&]() -> std::optional<Frame> {
        for (int i = 0; i < 50; ++i) {
            auto e = handle->frames->wait(100ms);
            if (auto* f = std::get_if<Frame>(&e)) return std::move(*f);
            if (std::holds_alternative<stream_event::Disconnected>(e)) return std::nullopt;
        }
        return std::nullopt;
    };
    auto first = next();  // the still screen still gives one frame
    ASSERT_TRUE(first);
    EXPECT_EQ(pixel(*first, 600, 300), (Px{0, 0, 128, 255}));
    // Memory handed back is filled again rather than allocated anew.
    const std::uint8_t* memory = first->rgba.data();
    handle->frames->give_back(std::move(*first));

    // Draws a white 10x10 square at (600, 300). Frames are then taken until one shows it. Each
    // must reuse the handed-back memory, and frames without the change are handed back again.
    paint(0x000080, {600, 300, 10, 10}, 0xFFFFFF);
    std::optional<Frame> changed;
    for (int i = 0; i < 10 && !changed; ++i) {
        auto f = next();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->rgba.data(), memory);
        if (pixel(*f, 600, 300) == Px{255, 255, 255, 255})
            changed = std::move(f);
        else
            handle->frames->give_back(std::move(*f));
    }
    EXPECT_TRUE(changed);
    EXPECT_TRUE(handle->stream->stop());
    // Once the stream is stopped and destroyed, the frame queue must report Disconnected.
    handle->stream.reset();
    EXPECT_TRUE(std::holds_alternative<stream_event::Disconnected>(handle->frames->wait(100ms)));
}

TEST_F(X11Screen, CaptureLoopStreamsTheRealScreen) {
    test::TempHome home;
    paint(0x336699, {100, 100, 200, 100}, 0xFF0000);
    auto [tx, rx] = capture::frame_queue(2);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto keyframe = std::make_shared<std::atomic<bool>>(false);
    auto selected = std::make_shared<std::atomic<std::size_t>>(0);
    auto area = std::make_shared<input::Area>();
    // Starts as an error, so a thread that never assigns it fails the test.
    Result<void> result = Error("not run");
    // capture::run works on its own thread with the shared stop, keyframe, selection and area
    // values.
    std::thread loop([&, tx = std::move(tx)]() mutable {
        result = capture::run(std::move(tx), stop, keyframe, selected, area);
    });
    // Waits up to 10 s for the first encoded frame. Stop is then set and the thread joined before
    // any check.
    auto first = rx.recv_for(10s);
    stop->store(true);
    loop.join();
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->bytes.empty());
    EXPECT_EQ(area->get(), (input::Rect{0, 0, 1280, 720}));
    // TempHome gives the run a private home, and its log must hold both expected lines.
    auto log = home.log_text();
    EXPECT_NE(log.find("Yakalanan ekran: 1 (1280x720 nokta)"), std::string::npos) << log;
    EXPECT_NE(log.find("Ekran yakalama: görüntü akışı"), std::string::npos) << log;
    // Frames still queued are drained. With run returned, the queue must then report closed.
    while (rx.try_recv()) {
    }
    EXPECT_TRUE(rx.is_closed());
}

// GDK_SCALE wins when it parses to a positive number; otherwise the dpi over 96 is used, so 192
// gives 2.0 and 144 gives 1.5. Empty, unreadable or zero values fall back to 1.0.
TEST(ScaleFactor, FromGdkScaleOrXftDpi) {
    struct Case {
        const char* gdk;
        const char* dpi;
        double want;
    };
    for (const Case& c : std::vector<Case>{{nullptr, nullptr, 1.0},
                                           {"2", nullptr, 2.0},
                                           {"2", "96", 2.0},
                                           {nullptr, "192", 2.0},
                                           {nullptr, "144", 1.5},
                                           {"", "", 1.0},
                                           {"x", "96", 1.0},
                                           {"0", "abc", 1.0}}) {
        EXPECT_DOUBLE_EQ(scale_factor(c.gdk, c.dpi), c.want)
            << (c.gdk ? c.gdk : "-") << " " << (c.dpi ? c.dpi : "-");
    }
}

}  // namespace
}  // namespace velmar::platform
