#pragma once
// UTF-16 beside the UTF-8 helpers: a typed character travels to the event
// poster as the one or two UTF-16 units of a keyboard event.

#include <string>
#include <string_view>

namespace velmar::utf16 {

// One code point as UTF-16: one unit up to U+FFFF, a surrogate pair above.
std::u16string encode(char32_t c);

// The first code point of UTF-16 text: a high surrogate followed by a low one
// joined into one, any other unit as it is; 0 for empty text.
char32_t first_code_point(std::u16string_view units);

}  // namespace velmar::utf16
