#pragma once
// Synthetic input as the program thinks of it: CoreGraphics-shaped mouse,
// scroll-wheel and keyboard events (event type numbers, macOS virtual key
// codes, CG flag bits, click state, UTF-16 strings), posted to the desktop.
// Below this interface the X11 poster turns them into XTest events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "util/error.hpp"

namespace velmar::platform {

namespace cg {

// CGEventType values the program posts.
enum class EventType : std::uint32_t {
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    KeyDown = 10,
    KeyUp = 11,
    ScrollWheel = 22,
    OtherMouseDown = 25,
    OtherMouseUp = 26,
    OtherMouseDragged = 27,
};

// CGEventFlags bits of the modifier keys.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;

// The flag a modifier key's virtual key code stands for; 0 for every other
// key (Caps Lock included: it locks, it is not held).
std::uint64_t modifier_flag(std::uint16_t virtual_key);

// A position in global display points.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct MouseEvent {
    EventType type = EventType::MouseMoved;
    Point at;
    std::uint32_t button = 0;  // CGMouseButton: 0 left, 1 right, 2 centre
    // The mouse-event click-state field, when the event sets it.
    std::optional<std::int64_t> click_state;
    std::uint64_t flags = 0;
    bool operator==(const MouseEvent&) const = default;
};

// A scroll-wheel event in pixel units with one wheel.
struct ScrollEvent {
    std::int32_t wheel1 = 0;  // positive: towards the top of the content
    std::uint64_t flags = 0;
    bool operator==(const ScrollEvent&) const = default;
};

struct KeyEvent {
    std::uint16_t virtual_key = 0;
    bool down = false;
    // The event's Unicode string; when set, the string is what gets typed,
    // not the key.
    std::u16string text;
    std::uint64_t flags = 0;
    bool operator==(const KeyEvent&) const = default;
};

using Event = std::variant<MouseEvent, ScrollEvent, KeyEvent>;

}  // namespace cg

class EventPoster {
  public:
    virtual ~EventPoster() = default;

    // Posts one event; an event the desktop cannot take is skipped.
    virtual void post(const cg::Event& event) = 0;

    // The pointer's current position; absent when it cannot be read.
    virtual std::optional<cg::Point> cursor_location() = 0;

    // Called after the events of one operator message. The desktop has no
    // per-event flags, so a poster may have released held modifiers for
    // events whose flags lack them (typed text); it presses them again here
    // and undoes any other temporary change (keyboard mapping).
    virtual void finish() = 0;

    // Lets go of every key and button this poster still holds down (the end
    // of the operator's input).
    virtual void release_all() = 0;
};

// XTest on $DISPLAY, on a display connection of its own.
Result<std::shared_ptr<EventPoster>> open_x11_event_poster();

}  // namespace velmar::platform
