/*
 * Maps W3C physical key codes to numeric virtual key codes through one fixed table, which is
 * searched from front to back on each call. The table groups keys by kind: letters, digits,
 * punctuation, editing, modifiers, navigation, keypad and function keys. Within each group,
 * entries follow the numbers rather than the names.
 */
#include "input/keys.hpp"

#include <array>
#include <utility>

namespace velmar::input {

namespace {

// The 102 must equal the number of entries, since one more would not compile. Each name appears
// once, so the first match is the only one.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 102> kKeys{{
    // letters
    {"KeyA", 0},
    {"KeyS", 1},
    {"KeyD", 2},
    {"KeyF", 3},
    {"KeyH", 4},
    {"KeyG", 5},
    {"KeyZ", 6},
    {"KeyX", 7},
    {"KeyC", 8},
    {"KeyV", 9},
    {"KeyB", 11},
    {"KeyQ", 12},
    {"KeyW", 13},
    {"KeyE", 14},
    {"KeyR", 15},
    {"KeyY", 16},
    {"KeyT", 17},
    {"KeyO", 31},
    {"KeyU", 32},
    {"KeyI", 34},
    {"KeyP", 35},
    {"KeyL", 37},
    {"KeyJ", 38},
    {"KeyK", 40},
    {"KeyN", 45},
    {"KeyM", 46},
    // digits
    {"Digit1", 18},
    {"Digit2", 19},
    {"Digit3", 20},
    {"Digit4", 21},
    {"Digit6", 22},
    {"Digit5", 23},
    {"Digit9", 25},
    {"Digit7", 26},
    {"Digit8", 28},
    {"Digit0", 29},
    // punctuation
    {"IntlBackslash", 10},
    {"Equal", 24},
    {"Minus", 27},
    {"BracketRight", 30},
    {"BracketLeft", 33},
    {"Quote", 39},
    {"Semicolon", 41},
    {"Backslash", 42},
    {"Comma", 43},
    {"Slash", 44},
    {"Period", 47},
    {"Backquote", 50},
    // whitespace and editing
    {"Enter", 36},
    {"Tab", 48},
    {"Space", 49},
    {"Backspace", 51},
    {"Escape", 53},
    // modifiers: Control and Meta crossed
    {"ControlRight", 54},
    {"ControlLeft", 55},
    {"ShiftLeft", 56},
    {"CapsLock", 57},
    {"AltLeft", 58},
    {"MetaLeft", 59},
    {"ShiftRight", 60},
    {"AltRight", 61},
    {"MetaRight", 62},
    // navigation (Insert is the Help key, Delete the forward delete)
    {"Insert", 114},
    {"Home", 115},
    {"PageUp", 116},
    {"Delete", 117},
    {"End", 119},
    {"PageDown", 121},
    {"ArrowLeft", 123},
    {"ArrowRight", 124},
    {"ArrowDown", 125},
    {"ArrowUp", 126},
    // keypad
    {"NumpadDecimal", 65},
    {"NumpadMultiply", 67},
    {"NumpadAdd", 69},
    {"NumLock", 71},
    {"NumpadDivide", 75},
    {"NumpadEnter", 76},
    {"NumpadSubtract", 78},
    {"NumpadEqual", 81},
    {"Numpad0", 82},
    {"Numpad1", 83},
    {"Numpad2", 84},
    {"Numpad3", 85},
    {"Numpad4", 86},
    {"Numpad5", 87},
    {"Numpad6", 88},
    {"Numpad7", 89},
    {"Numpad8", 91},
    {"Numpad9", 92},
    // function keys
    {"F1", 122},
    {"F2", 120},
    {"F3", 99},
    {"F4", 118},
    {"F5", 96},
    {"F6", 97},
    {"F7", 98},
    {"F8", 100},
    {"F9", 101},
    {"F10", 109},
    {"F11", 103},
    {"F12", 111},
}};

}  // namespace

std::optional<std::uint16_t> virtual_key(std::string_view code) {
    // A linear scan over 102 entries; each pair is copied, which is cheap because the name is a
    // string_view. Example: "KeyA" gives 0, while "keya" or "Fn" gives nothing.
    for (auto [name, key] : kKeys)
        if (name == code) return key;
    // input::key then drops the whole message, leaving the modifier flags untouched.
    return std::nullopt;
}

}  // namespace velmar::input
