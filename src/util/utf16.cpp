/*
 * Converts between code points and UTF-16: encode splits values above U+FFFF into a surrogate
 * pair, and first_code_point joins such a pair back.
 */
#include "util/utf16.hpp"

namespace velmar::utf16 {

std::u16string encode(char32_t c) {
    if (c < 0x10000) return std::u16string(1, char16_t(c));
    c -= 0x10000;
    // U+1F600: 0xF600 splits into 0x3D and 0x200, giving D83D DE00.
    return {char16_t(0xD800 + (c >> 10)), char16_t(0xDC00 + (c & 0x3FF))};
}

char32_t first_code_point(std::u16string_view units) {
    if (units.empty()) return 0;
    char32_t c = units[0];
    if (c >= 0xD800 && c < 0xDC00 && units.size() > 1 && units[1] >= 0xDC00 && units[1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (units[1] - 0xDC00);
    return c;
}

}  // namespace velmar::utf16
