/*
 * Turns each parsed input message into synthetic desktop events under one process-wide lock. apply
 * locks STATE, picks a handler by the message's variant kind, and then calls the poster's finish.
 * Each handler updates State (pointer position, held buttons, modifier flags, click history) and
 * posts events. The poster comes from process_poster, which opens the X11 poster once or falls
 * back to NoPoster, unless use_poster installed one first. Modifier flags gathered by key events
 * ride on later mouse, wheel and key events.
 */
#include "input/apply.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <variant>

#include "input/keys.hpp"
#include "input/state.hpp"
#include "log/log.hpp"
#include "util/utf16.hpp"
#include "util/utf8.hpp"

namespace velmar::input {

SharedState STATE;

namespace {

namespace cg = platform::cg;
using cg::EventType;

// Two presses of one button at most this far apart in time and in each
// direction make a multiple click.
constexpr auto kDoubleClickTime = std::chrono::milliseconds(500);
constexpr double kDoubleClickDistance = 4.0;

// The same code as the "Enter" entry of the key table, so a typed newline presses Return.
constexpr std::uint16_t kReturnKey = 36;
constexpr std::uint16_t kUnicodeKey = 0;  // the key code CoreGraphics text events carry

// Stands in when the desktop cannot take synthetic input: the state still
// follows the operator, the events go nowhere.
class NoPoster final : public platform::EventPoster {
  public:
    void post(const cg::Event&) override {}
    // Gives no position, so a button press before any "mm" posts nothing.
    std::optional<cg::Point> cursor_location() override { return std::nullopt; }
    void finish() override {}
    void release_all() override {}
};

std::mutex poster_mutex;
std::shared_ptr<platform::EventPoster> installed;
// Also set by use_poster, so an installed poster is never replaced by an X11 one.
bool opened = false;

// The poster, opened once; a failed open is not retried within the process.
std::shared_ptr<platform::EventPoster> process_poster() {
    std::lock_guard lock(poster_mutex);
    if (!installed && !opened) {
        opened = true;
        if (auto x11 = platform::open_x11_event_poster())
            installed = std::move(x11.value());
        else
            log::write(std::move(x11).error().context("Giriş olayları verilemiyor").text());
    }
    // Reached after a failed open and after use_poster(nullptr). The fallback is stored, so later
    // calls return the same NoPoster.
    if (!installed) installed = std::make_shared<NoPoster>();
    return installed;
}

// Clamps to 0..1; anything that is not a number counts as 0.
double unit(double v) { return v >= 0 ? std::min(v, 1.0) : 0.0; }

// The last pixel's offset: a monitor of width w points spans 0 .. w - 1.
double span(std::uint32_t size) { return size > 0 ? double(size) - 1.0 : 0.0; }

void mouse_move(const InputMsg::MouseMove& m, const Rect& area, State& s,
                platform::EventPoster& poster) {
    // Example: with left 0 and width 1920, x 0.5 gives 0.5 × 1919 = 959.5. An x of 1.7 clamps to
    // 1919, the last pixel.
    cg::Point p{area.left + unit(m.x) * span(area.width), area.top + unit(m.y) * span(area.height)};
    s.last_pos = p;
    cg::MouseEvent e{.at = p, .flags = s.modifiers};
    // With several buttons held, only one drag is reported: left first, then right, then middle.
    if (s.pressed[0]) {
        e.type = EventType::LeftMouseDragged;
        e.button = 0;
    } else if (s.pressed[2]) {
        e.type = EventType::RightMouseDragged;
        e.button = 1;
    } else if (s.pressed[1]) {
        e.type = EventType::OtherMouseDragged;
        e.button = 2;
    } else {
        e.type = EventType::MouseMoved;
        e.button = 0;
    }
    poster.post(e);
}

void mouse_button(const InputMsg::MouseButton& m, State& s, platform::EventPoster& poster,
                  const Clock& clock) {
    // Buttons above 2 would index past the three-entry tables and the pressed array.
    if (m.b > 2) return;
    auto at = s.last_pos ? s.last_pos : poster.cursor_location();
    // Returning here also leaves pressed unchanged, so a press that posted nothing is never
    // reported as a drag.
    if (!at) return;  // nowhere to click
    if (m.d) {
        const auto now = clock.now();
        const auto& last = s.last_click;
        // Example: presses of one button at t=0 and t=300 ms, at (100,100) and then (103,99),
        // differ by 3 and 1 points, so the second gets click count 2. A third press 600 ms later
        // starts over at 1.
        if (last && last->button == m.b && now - last->at <= kDoubleClickTime &&
            std::abs(last->position.x - at->x) <= kDoubleClickDistance &&
            std::abs(last->position.y - at->y) <= kDoubleClickDistance) {
            ++s.click_count;
        } else {
            s.click_count = 1;
        }
        s.last_click = Click{now, m.b, *at};
    }
    // A release leaves click_count as the last press set it, so a down and its up carry the same
    // click state.
    s.pressed[m.b] = m.d;

    static constexpr EventType kDown[] = {EventType::LeftMouseDown, EventType::OtherMouseDown,
                                          EventType::RightMouseDown};
    static constexpr EventType kUp[] = {EventType::LeftMouseUp, EventType::OtherMouseUp,
                                        EventType::RightMouseUp};
    // Message order is left, middle, right, but the CG numbers are left 0, right 1 and middle 2,
    // hence the swap.
    static constexpr std::uint32_t kButton[] = {0, 2, 1};
    poster.post(cg::MouseEvent{.type = m.d ? kDown[m.b] : kUp[m.b],
                               .at = *at,
                               .button = kButton[m.b],
                               .click_state = std::int64_t(s.click_count),
                               .flags = s.modifiers});
}

// -round(dy), halves away from zero, saturated to 32 bits; 0 for NaN.
std::int32_t wheel_amount(double dy) {
    // Examples: dy 2.5 rounds to 3 and gives -3; dy -1.4 gives 1. Infinities clamp to the 32-bit
    // ends.
    double n = -std::round(dy);
    if (std::isnan(n)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return std::int32_t(std::clamp(n, lo, hi));
}

void wheel(const InputMsg::Wheel& m, const State& s, platform::EventPoster& poster) {
    std::int32_t n = wheel_amount(m.dy);
    // Amounts under half a unit round to 0 and post no event.
    if (n == 0) return;
    poster.post(cg::ScrollEvent{.wheel1 = n, .flags = s.modifiers});
}

void key(const InputMsg::Key& m, State& s, platform::EventPoster& poster) {
    auto vk = virtual_key(m.code);
    // Unknown codes change nothing, not even the modifier flags.
    if (!vk) return;
    // The flag is set before posting on a press and cleared on a release, so the modifier's own
    // event already carries the new flags.
    if (std::uint64_t flag = cg::modifier_flag(*vk)) {
        if (m.d)
            s.modifiers |= flag;
        else
            s.modifiers &= ~flag;
    }
    poster.post(cg::KeyEvent{.virtual_key = *vk, .down = m.d, .flags = s.modifiers});
}

void type_text(const InputMsg::Text& m, const State& s, platform::EventPoster& poster) {
    const std::string_view text = m.text;
    std::size_t pos = 0;
    // n counts every scalar read, skipped carriage returns included, so at most kMaxTypedChars are
    // consumed and the rest of the text is dropped.
    for (std::size_t n = 0; n < kMaxTypedChars && pos < text.size(); ++n) {
        char32_t c = utf8::next_scalar(text, pos);
        // A "\r\n" pair therefore types one Return.
        if (c == U'\r') continue;
        if (c == U'\n') {
            // Return keeps the held modifiers, unlike typed characters.
            poster.post(
                cg::KeyEvent{.virtual_key = kReturnKey, .down = true, .flags = s.modifiers});
            poster.post(
                cg::KeyEvent{.virtual_key = kReturnKey, .down = false, .flags = s.modifiers});
            continue;
        }
        // The characters themselves, without modifiers: held Control must not
        // turn typed text into shortcuts.
        auto units = utf16::encode(c);
        // encode yields one or two UTF-16 units; either way one down and one up carry them.
        poster.post(cg::KeyEvent{.virtual_key = kUnicodeKey, .down = true, .text = units});
        poster.post(cg::KeyEvent{.virtual_key = kUnicodeKey, .down = false, .text = units});
    }
}

}  // namespace

void use_poster(std::shared_ptr<platform::EventPoster> poster) {
    std::lock_guard lock(poster_mutex);
    // A null poster here makes the next process_poster call store NoPoster.
    installed = std::move(poster);
    opened = true;
}

void apply(const InputMsg& msg, const Rect& area, platform::EventPoster& poster,
           const Clock& clock) {
    // Held for the whole message, so the events of two messages never interleave and the state
    // read matches the events posted.
    std::lock_guard lock(STATE.mutex);
    State& s = STATE.value;
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, InputMsg::MouseMove>) {
                mouse_move(m, area, s, poster);
            } else if constexpr (std::is_same_v<M, InputMsg::MouseButton>) {
                mouse_button(m, s, poster, clock);
            } else if constexpr (std::is_same_v<M, InputMsg::Wheel>) {
                wheel(m, s, poster);
            } else if constexpr (std::is_same_v<M, InputMsg::Key>) {
                key(m, s, poster);
            } else if constexpr (std::is_same_v<M, InputMsg::Text>) {
                type_text(m, s, poster);
            }
            // "clip", "sas" and "screen" inject nothing.
        },
        msg.value);
    // Runs for every message, including those that posted nothing.
    poster.finish();
}

void apply(const InputMsg& msg, const Rect& area) {
    auto poster = process_poster();
    apply(msg, area, *poster, system_clock());
}

void release_pressed() {
    // process_poster releases poster_mutex before STATE is locked, so the two locks never nest.
    auto poster = process_poster();
    // Holding STATE keeps release_all from running between a handler's state change and its
    // events.
    std::lock_guard lock(STATE.mutex);
    poster->release_all();
}

}  // namespace velmar::input
