/*
 * Decodes and measures UTF-8 in two ways. One strict decoder is shared by validation, lenient
 * repair and trimming, and each of these walks the text one sequence at a time. Counting,
 * truncation and next_scalar look only at the bit patterns of lead and continuation bytes, so they
 * rely on the text already being valid.
 */
#include "util/utf8.hpp"

#include <cstdint>

namespace velmar::utf8 {

namespace {

// Length of the well-formed sequence at `i`, or 0 when ill-formed; on failure
// `bad` is the length of the maximal subpart to replace (at least 1).
std::size_t sequence(std::string_view s, std::size_t i, std::size_t& bad, char32_t& cp) {
    auto byte = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
    unsigned b0 = byte(i);
    bad = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    // The second byte's range narrows for E0, ED, F0 and F4, which excludes overlongs, surrogates
    // and values above U+10FFFF; E0 80 80 fails here with bad = 1.
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        // A sequence cut off by the end returns 0, with bad covering the bytes already matched.
        if (i + k >= s.size()) return 0;
        unsigned b = byte(i + k);
        unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        cp = (cp << 6) | (b & 0x3F);
        // bad grows with each accepted continuation byte, so E2 82 41 gives one replacement for E2
        // 82 and resumes at 41.
        bad = k + 1;
    }
    return len;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool valid(std::string_view bytes) {
    std::size_t bad;
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = sequence(bytes, i, bad, cp);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string lenient(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t bad;
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = sequence(bytes, i, bad, cp);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Advancing by bad, which is at least 1, always makes progress.
            i += bad;
        }
    }
    return out;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string truncate_scalars(std::string_view text, std::size_t max_scalars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Stops at the lead byte of the scalar that would be one too many, so a maximum of 0
            // gives empty text.
            if (seen == max_scalars) return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

std::string trim(std::string_view text) {
    std::size_t bad;
    char32_t cp;
    std::size_t start = 0, end = 0;
    bool found = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = sequence(text, i, bad, cp);
        if (!n) {
            n = bad;
            // Ill-formed bytes count as U+FFFD, which is not a space, so they stay inside the
            // trimmed text.
            cp = 0xFFFD;
        }
        if (!is_space(cp)) {
            if (!found) start = i;
            found = true;
            end = i + n;
        }
        i += n;
    }
    return found ? std::string(text.substr(start, end - start)) : std::string();
}

char32_t next_scalar(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(text[i])); };
    char32_t c = byte(pos);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // Keeps the lead byte's payload bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    if (extra > 0) c &= 0x3F >> extra;
    ++pos;
    for (int k = 0; k < extra && pos < text.size(); ++k) c = (c << 6) | (byte(pos++) & 0x3F);
    return c;
}

}  // namespace velmar::utf8
