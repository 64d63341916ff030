/*
 * Tests capture::run, the loop that takes pictures from a screen, encodes them and puts the
 * encoded frames into a bounded queue, along with frame_queue and the monitor listing helpers. The
 * fixture runs the loop on the test's own thread. FakeScreen's wait hook, set up through script(),
 * first drains the frames queued so far and then returns the scripted event. A ManualClock and a
 * sleep that only records and moves the clock make each duration exact. Tests end the loop by
 * setting stop from inside the script. nal_types and is_idr read the H.264 Annex B output.
 */
#include <gtest/gtest.h>

#include "capture/capture.hpp"
#include "support/screen_fake.hpp"
#include "support/temp_home.hpp"

namespace velmar::capture {
namespace {

using namespace std::chrono_literals;
using platform::StreamEvent;
using test::FakeScreen;
using Timeout = platform::stream_event::Timeout;
using Disconnected = platform::stream_event::Disconnected;

// NAL unit types of an Annex B access unit.
std::vector<int> nal_types(const std::vector<std::uint8_t>& au) {
    // Scans for the three-byte start code 00 00 01 and takes the low five bits of the next byte as
    // the NAL unit type. For example 00 00 01 65 gives 0x65 & 0x1f = 5. A four-byte code 00 00 00
    // 01 is found through its last three bytes.
    std::vector<int> types;
    for (std::size_t i = 0; i + 3 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            types.push_back(au[i + 3] & 0x1f);
            i += 2;
        }
    }
    return types;
}

// In H.264, NAL unit type 5 is a slice of an IDR picture.
bool is_idr(const std::vector<std::uint8_t>& au) {
    auto t = nal_types(au);
    return std::find(t.begin(), t.end(), 5) != t.end();
}

// Searching again from p + 1 means overlapping matches are counted too.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// The loop on the test's thread, with a fake screen, a manual clock and
// sleeps that only move the clock.
class CaptureLoop : public ::testing::Test {
  protected:
    // An encoded frame together with the clock reading at the moment it was drained.
    struct Got {
        EncodedFrame frame;
        Clock::time_point at;
    };

    // One primary 64x48 monitor. Sleeps cost no real time: each is recorded and then added to the
    // clock.
    CaptureLoop() {
        screen->monitor_list = {FakeScreen::monitor(0, 0, 64, 48, true)};
        env.screen = screen;
        env.clock = &clock;
        env.sleep = [this](std::chrono::nanoseconds d) {
            sleeps.push_back(d);
            clock.advance(d);
        };
    }

    // Takes whatever the loop has queued so far.
    void drain() {
        while (auto f = rx.try_recv()) got.push_back({std::move(*f), clock.now()});
    }

    // Each wait of the stream: drain, then the script's event.
    void script(std::function<StreamEvent(std::size_t)> f) {
        // Draining before each event stamps every frame with the time of the wait that follows its
        // encoding.
        screen->on_wait = [this, f](std::size_t call) {
            drain();
            return f(call);
        };
    }

    // 100 ms go by with no new picture.
    StreamEvent still() {
        clock.advance(100ms);
        return Timeout{};
    }

    // run returns only when the loop ends; the last drain picks up whatever it queued before
    // stopping.
    Result<void> run_loop() {
        auto r = run(std::move(tx), stop, keyframe_wanted, selected, area, env);
        drain();
        return r;
    }

    test::TempHome home;
    ManualClock clock;
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    Env env;
    // Capacity 2. tx and rx refer into this pair, which is why tx is moved out of the member.
    std::pair<FrameSender, FrameReceiver> queue = frame_queue(2);
    FrameSender& tx = queue.first;
    FrameReceiver& rx = queue.second;
    Flag stop = std::make_shared<std::atomic<bool>>(false);
    Flag keyframe_wanted = std::make_shared<std::atomic<bool>>(false);
    Selection selected = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<input::Area> area = std::make_shared<input::Area>();
    std::vector<std::chrono::nanoseconds> sleeps;
    std::vector<Got> got;
};

// Trace: call 0 moves the clock 250 ms and returns a picture, which is encoded with duration 250
// ms. Calls 1 to 35 each move it 100 ms, 3.5 s in all, and the unchanged picture is encoded again
// at 1 s, 2 s and 3 s, giving four frames. Gaps of 100 ms or more leave nothing to sleep for.
TEST_F(CaptureLoop, StillScreenIsReencodedOncePerSecond) {
    const auto start = clock.now();
    script([&](std::size_t call) -> StreamEvent {
        if (call == 0) {
            clock.advance(250ms);
            return FakeScreen::solid(64, 48, 10, 200, 30);
        }
        if (call == 35) stop->store(true);
        return still();
    });
    ASSERT_TRUE(run_loop());

    ASSERT_EQ(got.size(), 4u);                // the frame, then at 1 s, 2 s and 3 s
    EXPECT_EQ(got[0].frame.duration, 250ms);  // time since the encoder was made
    EXPECT_TRUE(is_idr(got[0].frame.bytes));
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_EQ(got[i].frame.duration, 1s) << i;
        EXPECT_EQ(got[i].at - start, 250ms + std::chrono::seconds(i))
            << i;  // taken at the next wait
    }
    EXPECT_FALSE(is_idr(got[1].frame.bytes));
    EXPECT_FALSE(is_idr(got[2].frame.bytes));
    EXPECT_TRUE(is_idr(got[3].frame.bytes));  // three whole seconds since the last IDR
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(rx.is_closed());

    auto log = home.log_text();
    EXPECT_NE(log.find("Yakalanan ekran: 1 (64x48 nokta)"), std::string::npos);
    EXPECT_NE(log.find("Ekran yakalama: görüntü akışı"), std::string::npos);
    EXPECT_EQ(log.find("Ekran çözünürlüğü değişti"), std::string::npos);
    // The stream is stopped once, when the loop exits.
    EXPECT_EQ(screen->streams_stopped, 1u);
}

// Trace: the picture arrives at 0 ms, and calls 1, 2 and 3 move the clock to 300 ms. The flag is
// set at call 3, just before its Timeout. The loop answers that wake-up with an IDR whose duration
// is 300 ms, and it clears the flag.
TEST_F(CaptureLoop, KeyframeRequestOnStillScreenGivesIdrAtNextWakeUp) {
    std::size_t before_request = 0;
    script([&](std::size_t call) -> StreamEvent {
        if (call == 0) return FakeScreen::solid(64, 48, 1, 2, 3);
        if (call == 3) {
            before_request = got.size();
            keyframe_wanted->store(true);
        }
        if (call == 5) stop->store(true);
        return still();
    });
    ASSERT_TRUE(run_loop());
    ASSERT_EQ(before_request, 1u);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(is_idr(got[1].frame.bytes));
    EXPECT_EQ(got[1].frame.duration, 300ms);  // answered on the wake-up after the request
    EXPECT_FALSE(keyframe_wanted->load());
}

// Calls 0 and 1 give 64x48 pictures with different colours: an IDR, then a non-IDR. At call 2 the
// 66x48 and 72x48 pictures are skipped for the newest, 80x48. That is the only size change logged,
// and a new encoder begins with an IDR.
TEST_F(CaptureLoop, NewSizeLogsAndGetsNewEncoder) {
    script([&](std::size_t call) -> StreamEvent {
        clock.advance(40ms);
        if (call == 0) return FakeScreen::solid(64, 48, 50, 50, 50);
        if (call == 1) return FakeScreen::solid(64, 48, 60, 50, 50);
        if (call == 2) {
            // Frames pile up: only the newest is encoded.
            screen->queued.push_back(FakeScreen::solid(72, 48, 0, 0, 0));
            screen->queued.push_back(FakeScreen::solid(80, 48, 0, 0, 0));
            return FakeScreen::solid(66, 48, 0, 0, 0);
        }
        stop->store(true);
        return Timeout{};
    });
    ASSERT_TRUE(run_loop());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(is_idr(got[0].frame.bytes));
    EXPECT_FALSE(is_idr(got[1].frame.bytes));
    EXPECT_TRUE(is_idr(got[2].frame.bytes));  // a new encoder starts with an IDR
    auto log = home.log_text();
    EXPECT_EQ(count(log, "Ekran çözünürlüğü değişti: "), 1u);
    EXPECT_NE(log.find("Ekran çözünürlüğü değişti: 80x48"), std::string::npos);
    EXPECT_TRUE(screen->queued.empty());
    // 40 ms between frames leaves nothing to wait; the cap only holds back
    // frames closer than 1/30 s.
    EXPECT_TRUE(sleeps.empty());
}

// Pictures 10 ms apart are held to the 1/30 s cap (33,333,333 ns). The second and third each sleep
// 33,333,333 ns minus 10 ms, and the second frame's duration is the full 33,333,333 ns.
TEST_F(CaptureLoop, FramesCloserThanAThirtiethWaitForTheRest) {
    script([&](std::size_t call) -> StreamEvent {
        if (call < 3) {
            clock.advance(10ms);
            return FakeScreen::solid(64, 48, std::uint8_t(call * 40), 0, 0);
        }
        stop->store(true);
        return Timeout{};
    });
    ASSERT_TRUE(run_loop());
    ASSERT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0], 33'333'333ns - 10ms);
    EXPECT_EQ(sleeps[1], 33'333'333ns - 10ms);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].frame.duration, 33'333'333ns);
}

// A 4096x1080 picture ends the loop with an error that names the size. Nothing is queued, and the
// queue is closed.
TEST_F(CaptureLoop, PictureAboveTheSizeLimitEndsTheLoop) {
    screen->monitor_list = {FakeScreen::monitor(0, 0, 4096, 1080, true)};
    script([&](std::size_t) -> StreamEvent { return FakeScreen::solid(4096, 1080, 0, 0, 0); });
    auto r = run_loop();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("4096x1080"), std::string::npos) << r.error().text();
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(rx.is_closed());
    EXPECT_EQ(screen->streams_stopped, 0u);  // dropped, which stops it
}

// Selection 7 is past the two monitors, so the first in list order is used: the primary 96x64. The
// log still shows 7 + 1 = 8. Starting on a monitor sets keyframe_wanted and the input area.
// Switching to 1 makes a second stream for the 1920-offset monitor.
TEST_F(CaptureLoop, SelectionPicksMonitorAndSetsArea) {
    screen->monitor_list = {FakeScreen::monitor(1920, 0, 1280, 1024, false),
                            FakeScreen::monitor(0, 0, 96, 64, true)};
    selected->store(7);  // beyond the list: the first monitor
    script([&](std::size_t call) -> StreamEvent {
        if (call == 0) {
            EXPECT_EQ(area->get(), (input::Rect{0, 0, 96, 64}));
            EXPECT_TRUE(keyframe_wanted->load());
            return FakeScreen::solid(96, 64, 0, 0, 0);
        }
        if (call == 1) {
            selected->store(1);
            return still();
        }
        EXPECT_EQ(area->get(), (input::Rect{1920, 0, 1280, 1024}));
        stop->store(true);
        return still();
    });
    ASSERT_TRUE(run_loop());
    auto log = home.log_text();
    EXPECT_NE(log.find("Yakalanan ekran: 8 (96x64 nokta)"), std::string::npos);
    EXPECT_NE(log.find("Yakalanan ekran: 2 (1280x1024 nokta)"), std::string::npos);
    EXPECT_EQ(screen->streams_made, 2u);
    EXPECT_EQ(screen->streams_stopped, 2u);
}

// One way to force single-picture capture, and the log line expected for it.
struct Fallback {
    const char* name;
    std::function<void(FakeScreen&)> setup;
    const char* line;
};

// Each case runs on a fresh fake and home. Every capture drains the queue and moves the clock 5
// ms, and the third capture sets stop. Each of the three pictures is then followed by a sleep of
// 33,333,333 ns minus 5 ms. The "stream ends" case clears on_wait and expects the "stream stopped"
// line.
TEST_F(CaptureLoop, SingleFrameModeWhenTheStreamFails) {
    const std::vector<Fallback> cases = {
        {"no stream", [](FakeScreen& s) { s.stream_error = "XDamage yok"; },
         "Görüntü akışı kullanılamıyor (XDamage yok); tek kare yakalama kullanılıyor"},
        {"start fails", [](FakeScreen& s) { s.start_fails = true; },
         "Görüntü akışı başlatılamadı; tek kare yakalama kullanılıyor"},
        {"stream ends", [](FakeScreen& s) { s.on_wait = nullptr; },
         "Görüntü akışı durdu; tek kare yakalamaya geçiliyor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome own_home;
        auto fake = std::make_shared<FakeScreen>();
        fake->monitor_list = {FakeScreen::monitor(0, 0, 32, 32, true)};
        // The copy shares the clock and the recording sleep, with only the screen replaced.
        Env e = env;
        e.screen = fake;
        auto [t, r] = frame_queue(2);
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        std::vector<EncodedFrame> frames;
        fake->on_capture = [&](const platform::Monitor&) -> Result<platform::Frame> {
            while (auto f = r.try_recv()) frames.push_back(std::move(*f));
            clock.advance(5ms);
            if (fake->captures == 3) stopped->store(true);
            return FakeScreen::solid(32, 32, std::uint8_t(fake->captures * 50), 0, 0);
        };
        c.setup(*fake);
        sleeps.clear();
        ASSERT_TRUE(run(std::move(t), stopped, keyframe_wanted, selected, area, e));
        while (auto f = r.try_recv()) frames.push_back(std::move(*f));
        EXPECT_EQ(frames.size(), 3u);
        EXPECT_EQ(fake->captures, 3u);
        ASSERT_EQ(sleeps.size(), 3u);
        for (auto s : sleeps) EXPECT_EQ(s, 33'333'333ns - 5ms);
        EXPECT_NE(own_home.log_text().find(c.line), std::string::npos) << own_home.log_text();
    }
}

// A capture failure is returned with the prefix "ekran yakalanamadı: ". Before that call,
// stream_error is set so the loop captures single pictures.
TEST_F(CaptureLoop, CaptureAndListFailuresEndTheLoop) {
    screen->stream_error = "yok";
    screen->on_capture = [](const platform::Monitor&) -> Result<platform::Frame> {
        return Error("XShmGetImage başarısız");
    };
    auto r = run_loop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "ekran yakalanamadı: XShmGetImage başarısız");

    // A new queue, because the first run took tx. An empty monitor list fails before any capture
    // and still closes the queue.
    auto [t, rx2] = frame_queue(2);
    screen->monitor_list.clear();
    auto r2 = run(std::move(t), stop, keyframe_wanted, selected, area, env);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().text(), "ekran bulunamadı");
    EXPECT_TRUE(rx2.is_closed());
}

// With stop already set, the loop returns success without making a stream, but the missing
// screen-recording permission is still logged as a warning.
TEST_F(CaptureLoop, StopBeforeStartReturnsAtOnceAndWarnsWithoutAccess) {
    screen->access = false;
    stop->store(true);
    ASSERT_TRUE(run_loop());
    EXPECT_EQ(screen->streams_made, 0u);
    EXPECT_NE(home.log_text().find(
                  "UYARI: Ekran Kaydı izni yok; operatör yalnız masaüstü arka planını görür"),
              std::string::npos);
}

// With two frames waiting, a third try_send is refused at once rather than blocking. One receive
// makes room for one more frame, and after rx is closed every send fails.
TEST(FrameQueue, HoldsTwoAndDropsTheRest) {
    auto [tx, rx] = frame_queue(2);
    EXPECT_TRUE(tx.try_send({{1}, 1ms}));
    EXPECT_TRUE(tx.try_send({{2}, 2ms}));
    EXPECT_FALSE(tx.try_send({{3}, 3ms}));
    EXPECT_EQ(rx.try_recv()->bytes, std::vector<std::uint8_t>{1});
    EXPECT_TRUE(tx.try_send({{4}, 4ms}));
    EXPECT_EQ(rx.recv_blocking()->bytes, std::vector<std::uint8_t>{2});
    EXPECT_EQ(rx.recv_for(1ms)->bytes, std::vector<std::uint8_t>{4});
    rx.close();
    EXPECT_FALSE(tx.try_send({{5}, 5ms}));
}

struct OrderCase {
    const char* name;
    std::vector<platform::Monitor> in;
    std::vector<int> order;  // positions of `in`, in list order
};

// Builds a 100-pixel-high monitor whose position and primary flag may be unreadable. width serves
// as the monitor's label in the checks.
platform::Monitor mon(std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                      std::optional<bool> primary, std::uint32_t width) {
    auto m = FakeScreen::monitor(0, 0, width, 100, false);
    m.x = x;
    m.y = y;
    m.primary = primary;
    return m;
}

// Missing primary counts as not primary and a missing x as 0. Ties keep the input order. In the
// third case the primary comes first, then x = 0 (unreadable), then x = 10: positions 2, 1, 0.
TEST(MonitorList, OrderedPrimaryFirstThenXThenY) {
    const std::vector<OrderCase> cases = {
        {"primary at 0, other at -1440", {mon(-1440, 0, false, 1), mon(0, 0, true, 2)}, {1, 0}},
        {"non-primary by x then y",
         {mon(100, 50, false, 1), mon(100, -20, false, 2), mon(-5, 900, false, 3)},
         {2, 1, 0}},
        {"unreadable primary is not primary, unreadable x is 0",
         {mon(10, 0, std::nullopt, 1), mon(std::nullopt, 0, false, 2), mon(50, 0, true, 3)},
         {2, 1, 0}},
        {"equal keys keep the library's order",
         {mon(0, 0, false, 1), mon(0, 0, false, 2), mon(0, 0, false, 3)},
         {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScreen s;
        s.monitor_list = c.in;
        auto l = list(s);
        ASSERT_TRUE(l);
        ASSERT_EQ(l->size(), c.order.size());
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            EXPECT_EQ((*l)[i].width, c.in[std::size_t(c.order[i])].width) << i;
        }
    }
}

// An empty list and a failing enumeration both give an empty summary list, and the failure also
// makes monitor_at fail. Monitor b has neither height nor primary flag. Its summary shows height 0
// and not primary, so x puts it second, and monitor_at cannot return it. Index 2 is out of range
// and falls back to the first.
TEST(MonitorList, ErrorsAndSummaries) {
    FakeScreen s;
    auto empty = list(s);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "ekran bulunamadı");
    EXPECT_TRUE(monitors(s).empty());

    s.monitors_error = Error("X ekranına bağlanılamadı: :99");
    EXPECT_TRUE(monitors(s).empty());
    EXPECT_FALSE(monitor_at(s, 0));

    s.monitors_error.reset();
    auto a = FakeScreen::monitor(-1440, 0, 1440, 900, false);
    auto b = FakeScreen::monitor(0, 0, 1920, 1080, true);
    b.height.reset();
    b.primary.reset();
    s.monitor_list = {a, b};
    // b's primary flag cannot be read: both are not primary, so x orders them.
    EXPECT_EQ(monitors(s), (std::vector<MonitorSummary>{{1440, 900, false}, {1920, 0, false}}));
    auto first = monitor_at(s, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->x, -1440);
    EXPECT_EQ(first->width, 1440u);
    EXPECT_FALSE(monitor_at(s, 1));         // its height cannot be read
    EXPECT_EQ(monitor_at(s, 2)->x, -1440);  // out of range: the first
}

}  // namespace
}  // namespace velmar::capture
