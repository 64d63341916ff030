#include "operator/keyhook.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/keymap.hpp"

namespace velmar::console::keyhook {
namespace {

constexpr unsigned kX = 8;  // X keycode = evdev code + 8
constexpr unsigned kXC = 46 + kX, kXV = 47 + kX, kXF13 = 183 + kX, kXCtrl = 29 + kX;
// X key event state bits.
constexpr unsigned kShiftMask = 1 << 0, kLockMask = 1 << 1, kControlMask = 1 << 2;
constexpr unsigned kMod1Mask = 1 << 3, kMod2Mask = 1 << 4, kMod4Mask = 1 << 6;

TEST(KeyTable, NamesTheNinetyOneKeysAndNothingElse) {
    int named = 0;
    for (unsigned k = 0; k < 0x80; ++k) named += code_of(std::uint16_t(k)).has_value();
    EXPECT_EQ(named, 91);
    const std::pair<std::uint16_t, const char*> rows[] = {
        {0x00, "KeyA"},   {0x08, "KeyC"},        {0x09, "KeyV"},    {0x0A, "IntlBackslash"},
        {0x16, "Digit6"}, {0x17, "Digit5"},      {0x24, "Enter"},   {0x33, "Backspace"},
        {0x35, "Escape"}, {0x4C, "NumpadEnter"}, {0x5C, "Numpad9"}, {0x63, "F3"},
        {0x72, "Insert"}, {0x75, "Delete"},      {0x6F, "F12"},     {0x7E, "ArrowUp"}};
    for (auto [code, name] : rows) EXPECT_EQ(code_of(code), name) << code;
    // Modifiers, Caps Lock, Function, F13 and up, volume, keypad Clear and equals.
    for (std::uint16_t none : {0x34, 0x36, 0x37, 0x3B, 0x3F, 0x40, 0x42, 0x47, 0x48, 0x51,
                               0x5A, 0x5D, 0x66, 0x69, 0x6E, 0x70, 0x71, 0x7F, 0x80, 0xFFFF})
        EXPECT_EQ(code_of(none), std::nullopt) << none;
}

TEST(KeyTable, EveryNamedKeyCanArriveFromAnXKeycode) {
    // The hook reads X keycodes through the shared table: each key the page
    // may be told about must come back to its own macOS code.
    for (std::uint16_t k = 0; k < 0x80; ++k) {
        if (!code_of(k)) continue;
        const auto x = platform::keymap::x_keycode_from_mac(k);
        ASSERT_TRUE(x) << k;
        EXPECT_EQ(translate(true, *x, 0, false, 0).mac_code, k) << k;
    }
}

TEST(Translate, KeycodesAndModifiersInMacTerms) {
    EXPECT_EQ(translate(true, kXC, 0, false, 0).mac_code, 0x08);
    EXPECT_EQ(translate(true, kXCtrl, 0, false, 0).mac_code, 0x37);    // Control is Command
    EXPECT_EQ(translate(true, 125 + kX, 0, false, 0).mac_code, 0x3B);  // Super is Control
    // No mapping: no code, never 0 (the A key).
    for (unsigned x : {0u, 7u, 240u + kX, 255u})
        EXPECT_EQ(translate(true, x, 0, false, 0).mac_code, std::nullopt) << x;

    struct Case {
        unsigned state;
        bool command, control;
    } cases[] = {{0, false, false},
                 {kControlMask, true, false},
                 {kMod4Mask, false, true},
                 {kShiftMask | kMod1Mask | kLockMask | kMod2Mask, false, false},
                 {kControlMask | kMod4Mask, true, true}};
    for (auto c : cases) {
        const Event e = translate(false, kXC, c.state, true, 77);
        EXPECT_EQ(e.command, c.command) << c.state;
        EXPECT_EQ(e.control, c.control) << c.state;
        EXPECT_FALSE(e.press);
        EXPECT_TRUE(e.synthetic);
        EXPECT_EQ(e.time, 77u);
    }
}

Event key(bool press, std::optional<std::uint16_t> mac, bool command = false,
          bool control = false) {
    return {.press = press, .mac_code = mac, .command = command, .control = control};
}

TEST(Decide, PressesAndReleases) {
    const Step none{};
    const Step take_c{.swallow = true, .emit = 0x08, .down = true, .held = true};
    const Step free_c{.swallow = true, .emit = 0x08, .down = false, .held = false};
    struct Case {
        const char* what;
        Event e;
        bool capture, active, started, held;
        Step want;
    } cases[] = {
        {"Ctrl+C", key(true, 0x08, true), true, true, true, false, take_c},
        {"Ctrl+C again while held (auto-repeat)", key(true, 0x08, true), true, true, true, true,
         take_c},
        {"Ctrl+V is the local paste", key(true, 0x09, true), true, true, true, false, none},
        {"Super+V",
         key(true, 0x09, false, true),
         true,
         true,
         true,
         false,
         {.swallow = true, .emit = 0x09, .down = true, .held = true}},
        {"Ctrl+Super+V counts as Command+V", key(true, 0x09, true, true), true, true, true, false,
         none},
        {"plain letter", key(true, 0x08), true, true, true, false, none},
        {"Ctrl+F13 has no name", key(true, 0x69, true), true, true, true, false, none},
        {"Ctrl alone", key(true, 0x37, true), true, true, true, false, none},
        {"no macOS code", key(true, std::nullopt, true), true, true, true, false, none},
        {"capture off", key(true, 0x08, true), false, true, true, false, none},
        {"window not focused", key(true, 0x08, true), true, false, true, false, none},
        {"tap not started", key(true, 0x08, true), true, true, false, false, none},
        {"held release", key(false, 0x08), true, true, true, true, free_c},
        {"held release after capture went off", key(false, 0x08), false, false, true, true, free_c},
        {"release of a key not held", key(false, 0x08, true), true, true, true, false, none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.e, c.capture, c.active, c.started, c.held), c.want) << c.what;

    Event synthetic = key(true, 0x08, true);
    synthetic.synthetic = true;
    EXPECT_EQ(decide(synthetic, true, true, true, false), none);
    synthetic.press = false;
    EXPECT_EQ(decide(synthetic, true, true, true, true), none);  // the real release comes later
}

TEST(Recent, TheSameEventTwiceIsSeenOnce) {
    Recent recent;
    const Event press = translate(true, kXC, kControlMask, false, 1000);
    EXPECT_FALSE(recent.seen(press));
    EXPECT_TRUE(recent.seen(press));
    EXPECT_FALSE(recent.seen(translate(false, kXC, kControlMask, false, 1000)));
    EXPECT_FALSE(recent.seen(translate(true, kXC, kControlMask, false, 1001)));  // repeat
    // Other events in between do not make it new again, up to a point.
    for (std::uint32_t t = 2000; t < 2010; ++t) recent.seen(translate(true, kXV, 0, false, t));
    EXPECT_TRUE(recent.seen(press));
}

// The process-wide state, reset for each test; the key channel is set once
// per process (as in the console) and drained here.
class Hook : public ::testing::Test {
  protected:
    static chan::Receiver<Key>& keys() {
        static chan::Receiver<Key> rx = [] {
            auto [tx, r] = chan::unbounded<Key>();
            EXPECT_TRUE(TX.set(std::move(tx)));
            return std::move(r);
        }();
        return rx;
    }
    void SetUp() override {
        keys();
        while (keys().try_recv()) {
        }
        for (auto& h : HELD) h = false;
        CAPTURE = ACTIVE = ASKED = STARTED = false;
        TAP = nullptr;
    }
    std::vector<Key> drain() {
        std::vector<Key> out;
        while (auto k = keys().try_recv()) out.push_back(*k);
        return out;
    }
};

TEST_F(Hook, CapturedPressGetsItsReleaseOnceAndDuplicatesAreIgnored) {
    int window = 0;
    TAP = &window;
    set_capture(true);
    EXPECT_TRUE(STARTED);
    ACTIVE = true;
    Recent recent;
    const Event press = translate(true, kXC, kControlMask, false, 10);
    EXPECT_TRUE(callback(press, recent));
    EXPECT_FALSE(callback(press, recent));  // delivered again: already handled
    EXPECT_FALSE(callback(translate(true, kXV, kControlMask, false, 11), recent));
    set_capture(false);  // the release is still the hook's
    EXPECT_TRUE(callback(translate(false, kXC, kControlMask, false, 12), recent));
    EXPECT_FALSE(callback(translate(false, kXC, 0, false, 13), recent));
    EXPECT_EQ(drain(), (std::vector<Key>{{"KeyC", true}, {"KeyC", false}}));
}

TEST_F(Hook, FocusLossReleasesEveryHeldKey) {
    int window = 0;
    TAP = &window;
    set_capture(true);
    ACTIVE = true;
    Recent recent;
    EXPECT_TRUE(callback(translate(true, kXC, kControlMask, false, 1), recent));
    EXPECT_TRUE(callback(translate(true, 44 + kX, kMod4Mask, false, 2), recent));  // Z
    ACTIVE = false;
    focus_lost();
    // The window delivers no release now; a later one is not the hook's any more.
    EXPECT_FALSE(callback(translate(false, kXC, 0, false, 3), recent));
    EXPECT_EQ(drain(),
              (std::vector<Key>{{"KeyC", true}, {"KeyZ", true}, {"KeyZ", false}, {"KeyC", false}}));
}

TEST_F(Hook, CaptureWithoutAccessAsksOnceAndCatchesNothing) {
    int asked = 0;
    bool granted = false;
    const Access access{.granted = [&] { return granted; }, .request = [&] { ++asked; }};
    int window = 0;
    TAP = &window;
    set_capture(true, access);
    set_capture(true, access);
    EXPECT_TRUE(CAPTURE);
    EXPECT_FALSE(STARTED);
    EXPECT_EQ(asked, 1);
    ACTIVE = true;
    Recent recent;
    EXPECT_FALSE(callback(translate(true, kXC, kControlMask, false, 1), recent));
    granted = true;
    set_capture(true, access);
    EXPECT_TRUE(STARTED);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(callback(translate(true, kXC, kControlMask, false, 2), recent));
}

TEST_F(Hook, WithoutAWindowTheTapIsNotStartedAndALaterCaptureTriesAgain) {
    set_capture(true);
    EXPECT_TRUE(CAPTURE);
    EXPECT_FALSE(STARTED);
    int window = 0;
    TAP = &window;
    set_capture(false);
    EXPECT_FALSE(CAPTURE);
    EXPECT_FALSE(STARTED);
    set_capture(true);
    EXPECT_TRUE(STARTED);
    set_capture(false);  // switching off leaves the tap in place
    EXPECT_TRUE(STARTED);
}

TEST_F(Hook, EmitDropsKeysWithoutAName) {
    emit(0x37, true);
    emit(0x69, true);
    emit(0x31, false);
    EXPECT_EQ(drain(), (std::vector<Key>{{"Space", false}}));
}

TEST(Forward, ScriptsReachThePageInOrderUntilTheSendersAreGone) {
    EXPECT_EQ(script_for({"KeyC", true}), "window.__vlKey&&window.__vlKey(\"KeyC\",true)");
    EXPECT_EQ(script_for({"Digit0", false}), "window.__vlKey&&window.__vlKey(\"Digit0\",false)");
    auto [tx, rx] = chan::unbounded<Key>();
    std::vector<std::string> scripts;
    std::thread t(forward_keys, std::move(rx), [&](std::string s) { scripts.push_back(s); });
    ASSERT_TRUE(tx.send({"KeyC", true}));
    ASSERT_TRUE(tx.send({"KeyC", false}));
    { auto gone = std::move(tx); }
    t.join();
    EXPECT_EQ(scripts,
              (std::vector<std::string>{script_for({"KeyC", true}), script_for({"KeyC", false})}));
}

}  // namespace
}  // namespace velmar::console::keyhook
