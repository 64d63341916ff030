#pragma once
// The operator's messages on the "input" data channel.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmar::input {

struct InputMsg {
    // Pointer position as fractions of the streamed monitor (0..1 inside).
    struct MouseMove {
        double x = 0;
        double y = 0;
    };
    // Button 0 left, 1 middle, 2 right (others do nothing); d: pressed.
    struct MouseButton {
        std::uint8_t b = 0;
        bool d = false;
    };
    // Vertical wheel amount in pixels, in the browser's direction.
    struct Wheel {
        double dy = 0;
    };
    // A W3C KeyboardEvent code; d: key down.
    struct Key {
        std::string code;
        bool d = false;
    };
    // Text for the customer's clipboard.
    struct Clip {
        std::string text;
    };
    // Text to type.
    struct Text {
        std::string text;
    };
    struct Sas {};
    // The monitor to stream, in capture order.
    struct Screen {
        std::uint64_t i = 0;
    };

    std::variant<MouseMove, MouseButton, Wheel, Key, Clip, Text, Sas, Screen> value;
};

// Reads one message (the bytes of a text or binary data-channel message, as
// UTF-8 JSON). Absent when it is not a JSON object, its "t" is missing or
// unknown, a required key is missing, of the wrong JSON type or out of range,
// or the object repeats a key.
std::optional<InputMsg> read_message(std::string_view bytes);

}  // namespace velmar::input
