#pragma once
// A fuzzer input cut into several texts: each part ends at a NUL byte or at
// the end of the input.

#include <string_view>

namespace velmar::fuzz {

// The part at the front of `rest`, which then holds what follows its NUL.
inline std::string_view next_part(std::string_view& rest) {
    const auto nul = rest.find('\0');
    const auto part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

}  // namespace velmar::fuzz
