// Messages of the "input" data channel, read as the input task reads them
// and applied on a recording event poster (no display), one after another as
// one operator sends them. The first byte picks the streamed monitor and how
// far the clock moves between messages; the rest is split at NUL bytes (which
// JSON text cannot hold unescaped) into messages.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "check.hpp"
#include "input/apply.hpp"
#include "input/keys.hpp"
#include "input/message.hpp"
#include "input/state.hpp"
#include "next_part.hpp"
#include "support/event_poster_recorder.hpp"
#include "util/clock.hpp"
#include "util/utf8.hpp"

using namespace velmar;
using input::InputMsg;
namespace cg = platform::cg;

namespace {

using velmar::fuzz::next_part;

constexpr std::uint64_t kModifierFlags =
    cg::kFlagShift | cg::kFlagControl | cg::kFlagOption | cg::kFlagCommand;

constexpr input::Rect kAreas[] = {
    {0, 0, 1440, 900},
    {-1920, -200, 1920, 1080},
    {0, 0, 0, 0},
    {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
     std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max()},
};

bool inside(double v, std::int32_t start, std::uint32_t size) {
    const double last = size > 0 ? double(size) - 1.0 : 0.0;
    return std::isfinite(v) && v >= double(start) && v <= double(start) + last;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The one character an event's UTF-16 string carries: one unit outside the
// surrogates or one well-formed pair.
char32_t scalar_of(const std::u16string& units) {
    VELMAR_FUZZ_CHECK(units.size() == 1 || units.size() == 2);
    if (units.size() == 1) {
        VELMAR_FUZZ_CHECK(units[0] < 0xD800 || units[0] > 0xDFFF);
        return units[0];
    }
    VELMAR_FUZZ_CHECK(units[0] >= 0xD800 && units[0] <= 0xDBFF);
    VELMAR_FUZZ_CHECK(units[1] >= 0xDC00 && units[1] <= 0xDFFF);
    return 0x10000 + ((char32_t(units[0]) - 0xD800) << 10) + (char32_t(units[1]) - 0xDC00);
}

// Typed text: a key-down and key-up pair per character, Return for a line
// feed, and together exactly the message's first characters without the
// carriage returns.
void check_typed(const InputMsg::Text& m, const std::vector<cg::Event>& events) {
    VELMAR_FUZZ_CHECK(events.size() % 2 == 0);
    VELMAR_FUZZ_CHECK(events.size() <= 2 * input::kMaxTypedChars);
    std::string typed;
    for (std::size_t i = 0; i < events.size(); i += 2) {
        const auto* down = std::get_if<cg::KeyEvent>(&events[i]);
        const auto* up = std::get_if<cg::KeyEvent>(&events[i + 1]);
        VELMAR_FUZZ_CHECK(down && up && down->down && !up->down);
        VELMAR_FUZZ_CHECK(down->virtual_key == up->virtual_key && down->text == up->text);
        if (down->text.empty()) {
            VELMAR_FUZZ_CHECK(down->virtual_key == 36);  // Return
            VELMAR_FUZZ_CHECK((down->flags & ~kModifierFlags) == 0);
            typed += '\n';
        } else {
            VELMAR_FUZZ_CHECK(down->virtual_key == 0 && down->flags == 0 && up->flags == 0);
            append_utf8(typed, scalar_of(down->text));
        }
    }
    std::string expected;
    for (char c : utf8::truncate_scalars(m.text, input::kMaxTypedChars))
        if (c != '\r') expected += c;
    VELMAR_FUZZ_CHECK(typed == expected);
}

void check_events(const InputMsg& msg, const input::Rect& area,
                  const std::vector<cg::Event>& events) {
    for (const auto& e : events) {
        std::visit([](const auto& ev) { VELMAR_FUZZ_CHECK((ev.flags & ~kModifierFlags) == 0); }, e);
    }
    if (const auto* m = std::get_if<InputMsg::MouseMove>(&msg.value)) {
        VELMAR_FUZZ_CHECK(events.size() == 1);
        const auto* e = std::get_if<cg::MouseEvent>(&events[0]);
        VELMAR_FUZZ_CHECK(e && inside(e->at.x, area.left, area.width) &&
                          inside(e->at.y, area.top, area.height));
        (void)m;
    } else if (const auto* m = std::get_if<InputMsg::MouseButton>(&msg.value)) {
        // The recorder always knows the cursor, so a button 0 to 2 posts one event.
        VELMAR_FUZZ_CHECK(events.size() == (m->b <= 2 ? 1u : 0u));
        if (!events.empty()) {
            const auto* e = std::get_if<cg::MouseEvent>(&events[0]);
            VELMAR_FUZZ_CHECK(e && e->click_state && *e->click_state >= 1);
            const bool down = e->type == cg::EventType::LeftMouseDown ||
                              e->type == cg::EventType::RightMouseDown ||
                              e->type == cg::EventType::OtherMouseDown;
            VELMAR_FUZZ_CHECK(down == m->d);
        }
    } else if (const auto* m = std::get_if<InputMsg::Wheel>(&msg.value)) {
        VELMAR_FUZZ_CHECK(events.size() <= 1);
        if (!events.empty()) {
            const auto* e = std::get_if<cg::ScrollEvent>(&events[0]);
            // The browser's direction turned round.
            VELMAR_FUZZ_CHECK(e && e->wheel1 != 0 && (e->wheel1 < 0) == (m->dy > 0));
        } else {
            VELMAR_FUZZ_CHECK(std::isnan(m->dy) || std::abs(m->dy) < 0.5);
        }
    } else if (const auto* m = std::get_if<InputMsg::Key>(&msg.value)) {
        const auto vk = input::virtual_key(m->code);
        VELMAR_FUZZ_CHECK(events.size() == (vk ? 1u : 0u));
        if (vk) {
            const auto* e = std::get_if<cg::KeyEvent>(&events[0]);
            VELMAR_FUZZ_CHECK(e && e->virtual_key == *vk && e->down == m->d && e->text.empty());
            if (const auto flag = cg::modifier_flag(*vk))
                VELMAR_FUZZ_CHECK(((e->flags & flag) != 0) == m->d);
        }
    } else if (const auto* m = std::get_if<InputMsg::Text>(&msg.value)) {
        check_typed(*m, events);
    } else {
        // "clip", "sas" and "screen" inject nothing.
        VELMAR_FUZZ_CHECK(events.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const input::Rect area = kAreas[data[0] % 4];
    const auto step = std::chrono::milliseconds(20 * (data[0] >> 2));
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Every input starts from the state of a fresh process.
    {
        std::lock_guard lock(input::STATE.mutex);
        input::STATE.value = input::State{};
    }
    test::RecordingPoster poster;
    ManualClock clock;
    int finishes = 0;
    while (!rest.empty()) {
        const auto bytes = next_part(rest);
        const auto msg = input::read_message(bytes);
        if (!msg) continue;
        VELMAR_FUZZ_CHECK(utf8::valid(bytes));
        input::apply(*msg, area, poster, clock);
        VELMAR_FUZZ_CHECK(poster.finishes() == ++finishes);
        check_events(*msg, area, poster.take());
        clock.advance(step);
    }
    return 0;
}
