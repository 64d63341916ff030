#pragma once
// W3C KeyboardEvent codes to macOS virtual key codes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmar::input {

// The virtual key code of a physical key's W3C code (matched exactly, case
// included); absent for codes without an entry. The operator's Control keys
// are the Mac's Command keys and the operator's Meta keys its Control keys.
std::optional<std::uint16_t> virtual_key(std::string_view code);

}  // namespace velmar::input
