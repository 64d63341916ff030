#pragma once
// One table between macOS virtual key codes and the physical keys of a Linux
// keyboard (evdev codes; an X keycode is the evdev code plus 8). It serves
// both directions: the event poster turns the operator's keys into X keys,
// the console's key hook turns X key events into macOS codes.
//
// The shortcut modifiers keep their intent rather than their key caps: the
// Mac's Command keys are Linux's Control keys and the Mac's Control keys are
// the Super keys.

#include <cstdint>
#include <optional>

namespace velmar::platform::keymap {

inline constexpr unsigned kXKeycodeOffset = 8;

// The evdev code of a macOS virtual key; absent for keys with no Linux twin.
std::optional<std::uint16_t> evdev_from_mac(std::uint16_t mac_code);
// The macOS virtual key of an evdev code; absent for unmapped keys (never 0,
// which is the A key).
std::optional<std::uint16_t> mac_from_evdev(std::uint16_t evdev_code);

inline std::optional<std::uint16_t> mac_from_x_keycode(unsigned x_keycode) {
    if (x_keycode < kXKeycodeOffset || x_keycode > 0xffff) return std::nullopt;
    return mac_from_evdev(std::uint16_t(x_keycode - kXKeycodeOffset));
}
inline std::optional<unsigned> x_keycode_from_mac(std::uint16_t mac_code) {
    auto e = evdev_from_mac(mac_code);
    if (!e) return std::nullopt;
    return unsigned(*e) + kXKeycodeOffset;
}

}  // namespace velmar::platform::keymap
