#include "platform/file_uri.hpp"

#include <unistd.h>

#include <climits>

#include "util/ascii.hpp"

namespace velmar::platform::file_uri {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Percent-decoding that refuses what would change the path's meaning or
// could not be a path: a "%" without two hex digits, and NUL.
std::optional<std::string> decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = ascii::hex_digit(text[i + 1]), lo = ascii::hex_digit(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

bool local_host(std::string_view host) {
    if (host.empty() || host == "localhost") return true;
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name) == 0 && host == name;
}

}  // namespace

std::string from_path(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        if (unreserved(c) || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::filesystem::path> to_path(std::string_view uri) {
    if (!ascii::starts_with_nocase(uri, "file:")) return std::nullopt;
    std::string_view rest = uri.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos || !local_host(rest.substr(0, slash)))
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    auto path = decode(rest);
    if (!path) return std::nullopt;
    return std::filesystem::path(*path);
}

std::vector<std::string> lines(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        const auto end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() != '#') out.emplace_back(line);
    }
    return out;
}

std::string uri_list(const Paths& paths) {
    std::string out;
    for (const auto& p : paths) out += from_path(p) + "\r\n";
    return out;
}

std::string gnome_copied_files(const Paths& paths) {
    std::string out = "copy";
    for (const auto& p : paths) out += "\n" + from_path(p);
    return out;
}

std::optional<Paths> parse_uri_list(std::string_view list) {
    Paths paths;
    for (const auto& line : lines(list)) {
        auto path = to_path(line);
        if (!path) return std::nullopt;
        paths.push_back(std::move(*path));
    }
    if (paths.empty()) return std::nullopt;
    return paths;
}

std::optional<Paths> parse_gnome_copied_files(std::string_view text) {
    // The action line comes first; some writers leave it out.
    const auto end = text.find('\n');
    const auto first = text.substr(0, end);
    if (first == "copy" || first == "cut")
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return parse_uri_list(text);
}

}  // namespace velmar::platform::file_uri
