// The event poster on X11: CoreGraphics-shaped events become XTest input.
//
// Positions arrive in display points and are scaled to pixels. X has no
// per-event modifier flags and no "type this character" event, so the
// poster keeps the X keyboard in step with the events instead: held
// modifiers that an event's flags leave out are let go for that event and
// pressed again when the message is done, and text is typed on spare
// keycodes mapped for the moment to the characters' keysyms.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/event_poster.hpp"
#include "platform/keymap.hpp"
#include "platform/x11.hpp"
#include "util/utf16.hpp"

namespace velmar::platform {

namespace {

using namespace std::chrono_literals;
using cg::EventType;

// Pixels of wheel movement per X wheel notch (buttons 4 and 5): about what
// an X client scrolls for one notch (three lines), so the customer's content
// moves about as far as the operator asked.
constexpr std::int64_t kPixelsPerNotch = 50;
// Most notches one wheel event sends; a larger amount is cut, not queued.
constexpr std::int64_t kMaxNotches = 100;
// Time the desktop's clients need to take in a keyboard mapping change;
// without it they drop or swap characters.
constexpr auto kSettleTime = 500us;
// Time left to the clients before borrowed keycodes lose their keysyms
// again: a client reads the keysym when it handles the key event, which may
// come well after the event was sent.
constexpr auto kRestoreGrace = 50ms;
// Spare keycodes borrowed at once for typing (all the keyboard has, up to
// this many), so repeated characters need no new mapping and a keycode is not
// mapped anew while a client may still be reading its last character.
constexpr std::size_t kSparePool = 32;
// Least time from a borrowed keycode's last press to its next mapping.
constexpr auto kReuseGap = 10ms;

unsigned x_button(EventType type) {
    switch (type) {
        case EventType::LeftMouseDown:
        case EventType::LeftMouseUp:
            return 1;
        case EventType::RightMouseDown:
        case EventType::RightMouseUp:
            return 3;
        case EventType::OtherMouseDown:
        case EventType::OtherMouseUp:
            return 2;
        default:
            return 0;  // not a button event
    }
}

bool is_press(EventType type) {
    return type == EventType::LeftMouseDown || type == EventType::RightMouseDown ||
           type == EventType::OtherMouseDown;
}

// The keysym that types one character: Latin-1 keysyms are the code points,
// the rest live at 0x01000000 + code point. Control characters other than
// Tab type nothing (0).
KeySym keysym_for(char32_t c) {
    if (c == U'\t') return XK_Tab;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF) return NoSymbol;
    if (c < 0x100) return KeySym(c);
    return KeySym(0x01000000 + c);
}

class X11Poster final : public EventPoster {
  public:
    explicit X11Poster(x11::DisplayPtr display)
        : display_(std::move(display)), scale_(x11::display_scale(display_.get())) {
        // Synthetic input must go through even while another client grabs
        // the server.
        XTestGrabControl(display_.get(), True);
    }

    ~X11Poster() override {
        std::lock_guard lock(mutex_);
        restore_mapping();
    }

    void post(const cg::Event& event) override {
        std::lock_guard lock(mutex_);
        std::visit([this](const auto& e) { handle(e); }, event);
        if (std::holds_alternative<cg::KeyEvent>(event)) {
            // Typed text comes in thousands of key events: they are only sent
            // here, finish() waits for the server.
            XFlush(display_.get());
        } else {
            // A pointer event is in place when this returns.
            XSync(display_.get(), False);
            drain();
        }
    }

    std::optional<cg::Point> cursor_location() override {
        std::lock_guard lock(mutex_);
        Display* d = display_.get();
        Window root_return, child;
        int root_x, root_y, win_x, win_y;
        unsigned mask;
        if (!XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &root_x, &root_y, &win_x,
                           &win_y, &mask))
            return std::nullopt;
        return cg::Point{root_x / scale_, root_y / scale_};
    }

    void finish() override {
        std::lock_guard lock(mutex_);
        restore_mapping();
        for (auto [keycode, flag] : suspended_) {
            XTestFakeKeyEvent(display_.get(), keycode, True, CurrentTime);
            keys_down_.insert(keycode);
            held_modifiers_[keycode] = flag;
        }
        suspended_.clear();
        XSync(display_.get(), False);
        drain();
    }

    void release_all() override {
        std::lock_guard lock(mutex_);
        Display* d = display_.get();
        restore_mapping();
        for (unsigned keycode : keys_down_) XTestFakeKeyEvent(d, keycode, False, CurrentTime);
        for (unsigned button : buttons_down_) XTestFakeButtonEvent(d, button, False, CurrentTime);
        keys_down_.clear();
        held_modifiers_.clear();
        suspended_.clear();
        buttons_down_.clear();
        wheel_rest_ = 0;
        XSync(d, False);
        drain();
    }

  private:
    struct Spare {
        unsigned keycode;
        std::vector<KeySym> original;  // its keysyms before we borrowed it
        KeySym now = NoSymbol;
        std::uint64_t last_use = 0;
        std::chrono::steady_clock::time_point pressed{};
    };

    void handle(const cg::MouseEvent& e) {
        match_modifiers(e.flags);
        Display* d = display_.get();
        // Every mouse event carries its position: buttons act where it says.
        XTestFakeMotionEvent(d, -1, int(std::lround(e.at.x * scale_)),
                             int(std::lround(e.at.y * scale_)), CurrentTime);
        unsigned button = x_button(e.type);
        if (button == 0) return;
        if (is_press(e.type)) {
            XTestFakeButtonEvent(d, button, True, CurrentTime);
            buttons_down_.insert(button);
        } else if (buttons_down_.erase(button)) {
            // Only what we pressed is let go (a release can outlive a session).
            XTestFakeButtonEvent(d, button, False, CurrentTime);
        }
    }

    void handle(const cg::ScrollEvent& e) {
        match_modifiers(e.flags);
        // A turn the other way starts afresh rather than first paying back
        // what was left over from the last direction.
        if ((wheel_rest_ > 0 && e.wheel1 < 0) || (wheel_rest_ < 0 && e.wheel1 > 0)) wheel_rest_ = 0;
        std::int64_t total = wheel_rest_ + e.wheel1;
        std::int64_t notches = total / kPixelsPerNotch;
        wheel_rest_ = total % kPixelsPerNotch;
        if (std::abs(notches) > kMaxNotches) {
            notches = notches > 0 ? kMaxNotches : -kMaxNotches;
            wheel_rest_ = 0;
        }
        // Positive amounts scroll towards the top: button 4.
        unsigned button = notches > 0 ? 4 : 5;
        for (std::int64_t i = 0; i < std::abs(notches); ++i) {
            XTestFakeButtonEvent(display_.get(), button, True, CurrentTime);
            XTestFakeButtonEvent(display_.get(), button, False, CurrentTime);
        }
    }

    void handle(const cg::KeyEvent& e) {
        if (!e.text.empty()) {
            match_modifiers(e.flags);
            return type(e);
        }
        auto keycode = keymap::x_keycode_from_mac(e.virtual_key);
        const std::uint64_t flag = cg::modifier_flag(e.virtual_key);
        // A modifier's own event decides about it, whatever its flags say.
        if (keycode && flag) {
            held_modifiers_.erase(*keycode);
            suspended_.erase(*keycode);
        }
        match_modifiers(e.flags);
        if (!keycode) return;
        if (e.down) {
            XTestFakeKeyEvent(display_.get(), *keycode, True, CurrentTime);
            keys_down_.insert(*keycode);
            if (flag) held_modifiers_[*keycode] = flag;
        } else if (keys_down_.erase(*keycode)) {
            XTestFakeKeyEvent(display_.get(), *keycode, False, CurrentTime);
        }
    }

    // Types the event's character on a spare keycode (never on the key the
    // virtual key code names: that is the A key).
    void type(const cg::KeyEvent& e) {
        if (!e.down) {
            if (typing_) XTestFakeKeyEvent(display_.get(), *typing_, False, CurrentTime);
            typing_.reset();
            return;
        }
        KeySym sym = keysym_for(utf16::first_code_point(e.text));
        if (sym == NoSymbol) return;
        auto keycode = spare_for(sym);
        if (!keycode) return;
        XTestFakeKeyEvent(display_.get(), *keycode, True, CurrentTime);
        typing_ = keycode;
    }

    // Lets go of held modifiers whose flag the event lacks and presses again
    // the ones let go before whose flag it has. Never presses a modifier the
    // operator does not hold.
    void match_modifiers(std::uint64_t flags) {
        Display* d = display_.get();
        for (auto it = held_modifiers_.begin(); it != held_modifiers_.end();) {
            if (flags & it->second) {
                ++it;
                continue;
            }
            XTestFakeKeyEvent(d, it->first, False, CurrentTime);
            keys_down_.erase(it->first);
            suspended_.insert(*it);
            it = held_modifiers_.erase(it);
        }
        for (auto it = suspended_.begin(); it != suspended_.end();) {
            if (!(flags & it->second)) {
                ++it;
                continue;
            }
            XTestFakeKeyEvent(d, it->first, True, CurrentTime);
            keys_down_.insert(it->first);
            held_modifiers_.insert(*it);
            it = suspended_.erase(it);
        }
    }

    // A keycode that types `sym` now: one of the borrowed spare keycodes,
    // remapped when none holds it yet. Absent when the keyboard has none free.
    std::optional<unsigned> spare_for(KeySym sym) {
        Display* d = display_.get();
        if (spares_.empty()) borrow_spares();
        if (spares_.empty()) return std::nullopt;
        ++use_clock_;
        ++uses_[sym];
        for (auto& s : spares_) {
            if (s.now == sym) {
                s.last_use = use_clock_;
                s.pressed = std::chrono::steady_clock::now();
                return s.keycode;
            }
        }
        // The character typed least often so far gives way (the longest unused
        // among equals): text repeats its common letters, so they stay mapped.
        auto victim = std::min_element(spares_.begin(), spares_.end(), [this](auto& a, auto& b) {
            return std::pair(uses_[a.now], a.last_use) < std::pair(uses_[b.now], b.last_use);
        });
        if (victim->now != NoSymbol) std::this_thread::sleep_until(victim->pressed + kReuseGap);
        // Both levels, so a Shift or Caps Lock state cannot change the character.
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(d, int(victim->keycode), 2, syms, 1);
        XSync(d, False);
        drain();
        std::this_thread::sleep_for(kSettleTime);
        victim->now = sym;
        victim->last_use = use_clock_;
        victim->pressed = std::chrono::steady_clock::now();
        return victim->keycode;
    }

    // Picks keycodes with no keysym at all, highest first, skipping keys we
    // hold down.
    void borrow_spares() {
        Display* d = display_.get();
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(d, &min, &max);
        KeySym* map = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
        if (!map) return;
        for (int kc = max; kc > min && spares_.size() < kSparePool; --kc) {
            const KeySym* syms = map + std::size_t(kc - min) * per;
            if (std::any_of(syms, syms + per, [](KeySym s) { return s != NoSymbol; })) continue;
            if (keys_down_.count(unsigned(kc))) continue;
            spares_.push_back({unsigned(kc), std::vector<KeySym>(syms, syms + per)});
        }
        XFree(map);
    }

    // Gives the borrowed keycodes their keysyms back.
    void restore_mapping() {
        Display* d = display_.get();
        if (typing_) XTestFakeKeyEvent(d, *typing_, False, CurrentTime);
        typing_.reset();
        bool changed = false;
        for (auto& s : spares_) {
            if (s.now == NoSymbol) continue;
            if (!changed) {
                XSync(d, False);
                std::this_thread::sleep_for(kRestoreGrace);
            }
            XChangeKeyboardMapping(d, int(s.keycode), int(s.original.size()), s.original.data(), 1);
            changed = true;
        }
        spares_.clear();
        uses_.clear();
        if (changed) {
            XSync(d, False);
            drain();
        }
    }

    // Drops what the server sent this connection (the mapping notices our own
    // changes cause), so it does not pile up in Xlib's queue.
    void drain() {
        Display* d = display_.get();
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
        }
    }

    std::mutex mutex_;  // one thread at a time on the connection
    x11::DisplayPtr display_;
    const double scale_;
    std::set<unsigned> keys_down_;                      // X keycodes we hold
    std::map<unsigned, std::uint64_t> held_modifiers_;  // keycode -> CG flag
    std::map<unsigned, std::uint64_t> suspended_;       // let go for the current message
    std::set<unsigned> buttons_down_;
    std::int64_t wheel_rest_ = 0;     // pixels not yet sent as a notch
    std::vector<Spare> spares_;       // borrowed for the current message
    std::optional<unsigned> typing_;  // spare keycode pressed for a character
    std::uint64_t use_clock_ = 0;
    std::map<KeySym, std::uint64_t> uses_;  // characters typed in the current message
};

}  // namespace

Result<std::shared_ptr<EventPoster>> open_x11_event_poster() {
    auto display = x11::open_display();
    if (!display) return std::move(display).error();
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor))
        return Error("X sunucusunda XTEST eklentisi yok");
    return std::shared_ptr<EventPoster>(std::make_shared<X11Poster>(std::move(*display)));
}

}  // namespace velmar::platform
