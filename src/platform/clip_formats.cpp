#include "platform/clip_formats.hpp"

#include "util/utf8.hpp"

namespace velmar::platform::clip_formats {

std::string to_latin1(std::string_view utf8_text) {
    const std::string text = utf8::lenient(utf8_text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        if (len == 1) {
            out += static_cast<char>(c);
        } else if (len == 2 && c <= 0xc3) {
            out += static_cast<char>(((c & 0x1f) << 6) | (text[i + 1] & 0x3f));
        } else {
            out += '?';
        }
        i += len;
    }
    return out;
}

std::string from_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

std::optional<std::string> text_of(Format format, std::string_view bytes) {
    switch (format) {
        case Format::latin1:
            return from_latin1(bytes);
        case Format::utf8:
            return utf8::lenient(bytes);
        case Format::uri_list: {
            std::string text;
            for (const auto& line : file_uri::lines(bytes))
                text += (text.empty() ? "" : "\n") + utf8::lenient(line);
            return text;
        }
        case Format::gnome_copied_files:
        case Format::other:
            break;
    }
    return std::nullopt;
}

std::optional<file_uri::Paths> files_of(Format format, std::string_view bytes) {
    if (format == Format::uri_list) return file_uri::parse_uri_list(bytes);
    if (format == Format::gnome_copied_files) return file_uri::parse_gnome_copied_files(bytes);
    return std::nullopt;
}

}  // namespace velmar::platform::clip_formats
