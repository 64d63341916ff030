#pragma once
// UTF-8 helpers: texts made from file names, command output or pasteboard
// bytes are decoded leniently before they go into JSON or onto the screen.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmar::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates).
bool valid(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD (one per maximal subpart).
std::string lenient(std::string_view bytes);

// The first `max_scalars` Unicode scalar values of valid UTF-8 text; never
// splits a character.
std::string truncate_scalars(std::string_view text, std::size_t max_scalars);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// Removes Unicode white space at both ends (as Rust's str::trim does).
std::string trim(std::string_view text);

// The Unicode scalar value at `pos` in valid UTF-8 text; moves `pos` past it.
// Ill-formed bytes still give a value and move `pos` on, never past the end.
char32_t next_scalar(std::string_view text, std::size_t& pos);

}  // namespace velmar::utf8
