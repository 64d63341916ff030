#pragma once
// What input injection remembers for the whole process: the operator's
// held modifiers and buttons, the last pointer position and the click
// history. Not reset between sessions.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/event_poster.hpp"
#include "util/clock.hpp"

namespace velmar::input {

struct Click {
    Clock::time_point at;
    std::uint8_t button = 0;
    platform::cg::Point position;
};

struct State {
    // Global display points of the last "mm".
    std::optional<platform::cg::Point> last_pos;
    std::optional<Click> last_click;
    // CG flags of the modifier keys the operator holds.
    std::uint64_t modifiers = 0;
    std::uint64_t click_count = 1;
    // Buttons 0 (left), 1 (middle), 2 (right).
    std::array<bool, 3> pressed{};
};

struct SharedState {
    std::mutex mutex;
    State value;
};

// The process's input state; its mutex is held for the whole of one message.
extern SharedState STATE;

}  // namespace velmar::input
