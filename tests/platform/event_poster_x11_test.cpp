// The XTest event poster against a real X server (Xvfb started by the test),
// with a small window of the test's own that records what it receives.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "input/apply.hpp"
#include "input/state.hpp"
#include "platform/event_poster.hpp"
#include "support/xvfb.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace velmar::platform {
namespace {

using namespace std::chrono_literals;
namespace cg = platform::cg;
using cg::EventType;

struct Key {
    unsigned keycode = 0;
    unsigned state = ~0u;  // modifier mask at the press
    std::string text;      // UTF-8, as the window's input method reads the press
};

struct Received {
    std::string text;  // all key presses' text
    std::vector<Key> keys;
    std::vector<unsigned> buttons;
    std::vector<std::pair<int, int>> button_at;

    // The press that typed `t`.
    std::optional<Key> typed(const std::string& t) const {
        for (const auto& k : keys)
            if (k.text == t) return k;
        return std::nullopt;
    }
};

// A window that takes the keyboard focus and reads its events on a thread of
// its own as they come, like any client of the desktop.
class TestWindow {
  public:
    explicit TestWindow(const std::string& display) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
        XSetLocaleModifiers("@im=none");
        d_ = XOpenDisplay(display.c_str());
        if (!d_) return;
        win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 400, 300, 0, 0, 0xffffff);
        XSelectInput(d_, win_, KeyPressMask | ButtonPressMask | ExposureMask | StructureNotifyMask);
        XMapWindow(d_, win_);
        for (XEvent ev; XNextEvent(d_, &ev), ev.type != MapNotify;) {
        }
        XSetInputFocus(d_, win_, RevertToParent, CurrentTime);
        im_ = XOpenIM(d_, nullptr, nullptr, nullptr);
        if (im_)
            ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                            win_, XNFocusWindow, win_, nullptr);
        // Load the keymap now, as a toolkit does at start-up (Xlib otherwise
        // loads it at the first key event, late for our first characters).
        XKeysymToKeycode(d_, XK_space);
        XSync(d_, False);
        reader_ = std::thread([this] { read(); });
    }
    ~TestWindow() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (ic_) XDestroyIC(ic_);
        if (im_) XCloseIM(im_);
        if (d_) XCloseDisplay(d_);
    }
    bool ready() const { return d_ && ic_; }

    // Waits until `done` holds for what was received (up to 5 s).
    Received wait_for(const std::function<bool(const Received&)>& done) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return done(got_); });
        return got_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        got_ = {};
    }

  private:
    void read() {
        const int fd = ConnectionNumber(d_);
        while (!stop_) {
            if (!XPending(d_)) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 20);
                continue;
            }
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
            } else if (ev.type == KeyPress) {
                char buf[32];
                KeySym sym;
                Status status;
                int n = Xutf8LookupString(ic_, &ev.xkey, buf, sizeof buf, &sym, &status);
                std::string text(buf, std::size_t(std::max(n, 0)));
                std::lock_guard lock(mutex_);
                got_.text += text;
                got_.keys.push_back({ev.xkey.keycode, ev.xkey.state, text});
                changed_.notify_all();
            } else if (ev.type == ButtonPress) {
                std::lock_guard lock(mutex_);
                got_.buttons.push_back(ev.xbutton.button);
                got_.button_at.emplace_back(ev.xbutton.x, ev.xbutton.y);
                changed_.notify_all();
            }
        }
    }

    Display* d_ = nullptr;
    Window win_ = 0;
    XIM im_ = nullptr;
    XIC ic_ = nullptr;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    Received got_;
};

class X11Poster : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server = new test::Xvfb("1024x768x24"); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        if (!test::Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        env_.emplace(server->display());
        ::unsetenv("GDK_SCALE");
        probe_ = XOpenDisplay(server->display().c_str());
        ASSERT_NE(probe_, nullptr);
        window_.emplace(server->display());
        ASSERT_TRUE(window_->ready()) << "no input method for the test window";
        auto poster = open_x11_event_poster();
        ASSERT_TRUE(poster) << poster.error().text();
        poster_ = std::move(*poster);
    }
    void TearDown() override {
        if (poster_) poster_->release_all();
        poster_.reset();
        window_.reset();
        if (probe_) XCloseDisplay(probe_);
        env_.reset();
    }

    std::pair<int, int> pointer(unsigned* mask = nullptr) {
        Window r, c;
        int rx = 0, ry = 0, wx, wy;
        unsigned m = 0;
        XQueryPointer(probe_, DefaultRootWindow(probe_), &r, &c, &rx, &ry, &wx, &wy, &m);
        if (mask) *mask = m;
        return {rx, ry};
    }
    bool key_down(unsigned keycode) {
        char keys[32];
        XQueryKeymap(probe_, keys);
        return keys[keycode / 8] & (1 << (keycode % 8));
    }
    bool any_key_down() {
        char keys[32];
        XQueryKeymap(probe_, keys);
        for (char k : keys)
            if (k) return true;
        return false;
    }
    std::vector<KeySym> mapping() {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(probe_, &min, &max);
        KeySym* map = XGetKeyboardMapping(probe_, KeyCode(min), max - min + 1, &per);
        std::vector<KeySym> out(map, map + std::size_t(max - min + 1) * per);
        XFree(map);
        return out;
    }
    // One message of text (no character above U+FFFF).
    void type(const std::u16string& text) {
        for (char16_t c : text) {
            poster_->post(cg::KeyEvent{.down = true, .text = {c}});
            poster_->post(cg::KeyEvent{.down = false, .text = {c}});
        }
        poster_->finish();
    }

    static test::Xvfb* server;
    std::optional<test::DisplayEnv> env_;
    Display* probe_ = nullptr;
    std::optional<TestWindow> window_;
    std::shared_ptr<EventPoster> poster_;
};

test::Xvfb* X11Poster::server = nullptr;

constexpr unsigned kControlL = 37, kShiftL = 50, kA = 38, kReturn = 36;

TEST_F(X11Poster, PointerMovesAndButtonsLandWhereTheyPoint) {
    poster_->post(cg::MouseEvent{.type = EventType::MouseMoved, .at = {150.4, 99.6}});
    EXPECT_EQ(pointer(), std::make_pair(150, 100));
    EXPECT_EQ(poster_->cursor_location(), (cg::Point{150, 100}));

    // Every button event moves the pointer first; left, right, other are 1, 3, 2.
    struct Case {
        EventType down, up;
        cg::Point at;
        unsigned button;
    };
    const Case cases[] = {
        {EventType::LeftMouseDown, EventType::LeftMouseUp, {10, 20}, 1},
        {EventType::RightMouseDown, EventType::RightMouseUp, {30, 40}, 3},
        {EventType::OtherMouseDown, EventType::OtherMouseUp, {50, 60}, 2},
    };
    for (const auto& c : cases) {
        poster_->post(cg::MouseEvent{.type = c.down, .at = c.at, .button = 9, .click_state = 2});
        unsigned mask = 0;
        EXPECT_EQ(pointer(&mask), std::make_pair(int(c.at.x), int(c.at.y)));
        EXPECT_TRUE(mask & (Button1Mask << (c.button - 1))) << c.button;
        poster_->post(cg::MouseEvent{.type = c.up, .at = c.at});
        pointer(&mask);
        EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask), 0u);
    }
    auto got = window_->wait_for([](const Received& r) { return r.buttons.size() >= 3; });
    EXPECT_EQ(got.buttons, (std::vector<unsigned>{1, 3, 2}));
    EXPECT_EQ(got.button_at, (std::vector<std::pair<int, int>>{{10, 20}, {30, 40}, {50, 60}}));

    // A drag is a move with the button held.
    poster_->post(cg::MouseEvent{.type = EventType::LeftMouseDown, .at = {5, 5}});
    poster_->post(cg::MouseEvent{.type = EventType::LeftMouseDragged, .at = {200, 210}});
    unsigned mask = 0;
    EXPECT_EQ(pointer(&mask), std::make_pair(200, 210));
    EXPECT_TRUE(mask & Button1Mask);
    poster_->release_all();
    pointer(&mask);
    EXPECT_FALSE(mask & Button1Mask);
}

TEST_F(X11Poster, PointsAreScaledToPixels) {
    ::setenv("GDK_SCALE", "2", 1);
    auto scaled = open_x11_event_poster();
    ::unsetenv("GDK_SCALE");
    ASSERT_TRUE(scaled);
    (*scaled)->post(cg::MouseEvent{.type = EventType::MouseMoved, .at = {100.25, 90}});
    EXPECT_EQ(pointer(), std::make_pair(201, 180));
    EXPECT_EQ((*scaled)->cursor_location(), (cg::Point{100.5, 90}));
}

TEST_F(X11Poster, WheelPixelsBecomeNotchesKeepingTheRest) {
    struct Step {
        std::int32_t wheel1;
        std::vector<unsigned> buttons;
    };
    const Step steps[] = {
        {120, {4, 4}},  // 20 left over
        {30, {4}},      // 20 + 30
        {40, {}},       // 40 left over
        {-10, {}},      // the other way: the 40 are dropped
        {-45, {5}},     // -55: 5 left over
        {-45, {5}},     // -50
        {-1, {}},      {-49, {5}}, {49, {}}, {1, {4}},
    };
    poster_->post(cg::MouseEvent{.type = EventType::MouseMoved, .at = {1, 1}});
    for (const auto& s : steps) {
        window_->clear();
        poster_->post(cg::ScrollEvent{.wheel1 = s.wheel1});
        // A marker click shows that everything before it has arrived.
        poster_->post(cg::MouseEvent{.type = EventType::LeftMouseDown, .at = {1, 1}});
        poster_->post(cg::MouseEvent{.type = EventType::LeftMouseUp, .at = {1, 1}});
        auto got = window_->wait_for(
            [](const Received& r) { return !r.buttons.empty() && r.buttons.back() == 1; });
        got.buttons.pop_back();
        EXPECT_EQ(got.buttons, s.buttons) << s.wheel1;
    }
}

TEST_F(X11Poster, TypesTurkishLettersAndRestoresTheMapping) {
    const auto before = mapping();
    type(u"çğıİöşüÇĞÖŞÜ a-Z\t€");
    auto got = window_->wait_for([](const Received& r) { return r.keys.size() >= 18; });
    EXPECT_EQ(got.text, "çğıİöşüÇĞÖŞÜ a-Z\t€");
    for (const auto& k : got.keys) EXPECT_NE(k.keycode, kA);
    EXPECT_EQ(mapping(), before);
    EXPECT_FALSE(any_key_down());
}

TEST_F(X11Poster, HeldModifiersAreLetGoForTextAndPressedAgain) {
    // The operator holds Control (the Mac's Command) and Shift, then types.
    poster_->post(cg::KeyEvent{.virtual_key = 55, .down = true, .flags = cg::kFlagCommand});
    poster_->post(
        cg::KeyEvent{.virtual_key = 56, .down = true, .flags = cg::kFlagCommand | cg::kFlagShift});
    poster_->finish();
    ASSERT_TRUE(key_down(kControlL));
    ASSERT_TRUE(key_down(kShiftL));
    type(u"şx");
    auto got = window_->wait_for([](const Received& r) { return r.typed("x").has_value(); });
    EXPECT_EQ(got.typed("ş").value_or(Key{}).state & (ControlMask | ShiftMask), 0u);
    EXPECT_EQ(got.typed("x").value_or(Key{}).state & (ControlMask | ShiftMask), 0u);
    EXPECT_TRUE(key_down(kControlL));
    EXPECT_TRUE(key_down(kShiftL));

    // A Return inside the text carries the flags: Control goes down for it.
    poster_->post(cg::KeyEvent{.down = true, .text = u"y"});
    poster_->post(cg::KeyEvent{.down = false, .text = u"y"});
    poster_->post(cg::KeyEvent{.virtual_key = 36, .down = true, .flags = cg::kFlagCommand});
    poster_->post(cg::KeyEvent{.virtual_key = 36, .down = false, .flags = cg::kFlagCommand});
    poster_->finish();
    got = window_->wait_for([](const Received& r) {
        return std::any_of(r.keys.begin(), r.keys.end(),
                           [](const Key& k) { return k.keycode == kReturn; });
    });
    EXPECT_EQ(got.typed("y").value_or(Key{}).state & (ControlMask | ShiftMask), 0u);
    auto ret = std::find_if(got.keys.begin(), got.keys.end(),
                            [](const Key& k) { return k.keycode == kReturn; });
    ASSERT_NE(ret, got.keys.end());
    EXPECT_EQ(ret->state & (ControlMask | ShiftMask), unsigned(ControlMask));
    EXPECT_TRUE(key_down(kShiftL));

    // The end of the operator's input lets go of everything.
    poster_->post(cg::KeyEvent{.virtual_key = 1, .down = true, .flags = cg::kFlagCommand});
    poster_->post(cg::MouseEvent{.type = EventType::RightMouseDown, .at = {3, 3}});
    EXPECT_TRUE(any_key_down());
    poster_->release_all();
    unsigned mask = 0;
    pointer(&mask);
    EXPECT_FALSE(any_key_down());
    EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask | ShiftMask | ControlMask), 0u);
}

TEST_F(X11Poster, ApplyTypesTextThroughTheProcessPoster) {
    // The whole path: message, state, poster, window.
    input::use_poster(poster_);
    {
        std::lock_guard lock(input::STATE.mutex);
        input::STATE.value = input::State{};
    }
    input::apply({input::InputMsg::Key{"ControlLeft", true}}, {0, 0, 1024, 768});
    input::apply({input::InputMsg::Text{"ç\r\nİ"}}, {0, 0, 1024, 768});
    input::apply({input::InputMsg::Key{"ControlLeft", false}}, {0, 0, 1024, 768});
    input::apply({input::InputMsg::MouseMove{0.5, 1}}, {0, 0, 1024, 768});
    auto got = window_->wait_for([](const Received& r) { return r.text.ends_with("İ"); });
    EXPECT_EQ(got.text, "ç\rİ");
    EXPECT_EQ(pointer(), std::make_pair(512, 767));
    EXPECT_FALSE(key_down(kControlL));
    input::use_poster(nullptr);
}

}  // namespace
}  // namespace velmar::platform
