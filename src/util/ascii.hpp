#pragma once
// ASCII helpers for the texts of protocols and files (hex strings, URI
// schemes and escapes): they never depend on the process's locale.

#include <cstddef>
#include <string_view>

namespace velmar::ascii {

// The value of a hex digit of either case; -1 for any other byte.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether `text` starts with `prefix` when its ASCII letters are taken in
// lower case (`prefix` is written in lower case).
constexpr bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Whether `needle` (written in lower case) occurs anywhere in `text`, its
// ASCII letters taken in lower case.
constexpr bool contains_nocase(std::string_view text, std::string_view needle) {
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (starts_with_nocase(text.substr(i), needle)) return true;
    return false;
}

}  // namespace velmar::ascii
