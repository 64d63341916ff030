// Names and places of transferred files.

#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include "files/files.hpp"
#include "util/utf8.hpp"

namespace velmar::files {

namespace fs = std::filesystem;

namespace {

// True for C0 controls, DEL and the nine ASCII characters reserved in file names; bytes of 0x80
// and up are never reserved here.
bool reserved_character(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
    for (char r : {'<', '>', ':', '"', '/', '\\', '|', '?', '*'})
        if (c == r) return true;
    return false;
}

// Replaces control characters (C0, DEL, C1) and the characters that are
// reserved in file names on some system by "_". `text` is valid UTF-8, in
// which C1 characters are the two bytes C2 80 to C2 9F.
std::string replace_reserved(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // A lone C2 as the last byte falls through and is copied as is; C2 followed by 80..9F
        // becomes one underscore, so the output can be shorter than the input.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += '_';
                ++i;
                continue;
            }
        }
        out += reserved_character(text[i]) ? '_' : text[i];
    }
    return out;
}

// Uses lstat, so a dangling symbolic link still counts as taken.
bool taken(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

fs::path inbox() {
    const char* base = std::getenv("USERPROFILE");
    if (!base) base = std::getenv("HOME");
    if (!base) base = ".";
    return fs::path(base) / "Downloads" / "Velmar";
}

fs::path unique(const fs::path& folder, const std::string& name) {
    fs::path candidate = folder / name;
    if (!taken(candidate)) return candidate;
    // Splits at the last dot, but a leading dot stays in the stem: "a.tar.gz" gives "a.tar
    // (1).gz", and ".bashrc" gives ".bashrc (1)".
    const auto dot = name.rfind('.');
    const bool split = dot != std::string::npos && dot != 0;
    const std::string stem = split ? name.substr(0, dot) : name;
    const std::string extension = split ? name.substr(dot) : std::string();
    for (unsigned long long n = 1;; ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!taken(candidate)) return candidate;
    }
}

std::string sanitize(std::string_view name) {
    const std::string valid = utf8::lenient(name);
    std::string_view last = valid;
    // Keeps only the text after the last slash or backslash, so "a/b\\c.txt" becomes "c.txt".
    if (const auto cut = last.find_last_of("/\\"); cut != std::string_view::npos)
        last.remove_prefix(cut + 1);
    std::string text = utf8::trim(replace_reserved(last));
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();

    // The device check compares only the upper-cased part before the first dot: "con.txt" has stem
    // "CON" and comes back as "dosya_con.txt", and "COM1.tar.gz" is caught the same way.
    std::string stem = text.substr(0, text.find('.'));
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static constexpr std::array<std::string_view, 11> kDevices = {
        "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    bool device = false;
    for (auto d : kDevices) device = device || stem == d;
    // An empty result becomes "dosya_" alone, so the name is never empty.
    if (text.empty() || device) return "dosya_" + text;
    return text;
}

std::string part_name(std::string_view name, std::string_view id) {
    // Only the id is cleaned here and `name` is used as given, e.g. name "a.txt" with id "x/1"
    // gives ".a.txt.x_1.part".
    return "." + std::string(name) + "." + replace_reserved(utf8::lenient(id)) + ".part";
}

std::string last_component(const fs::path& path) {
    std::string last;
    for (const auto& part : path) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;  // trailing "/" or "/./"
        last = text;
    }
    // A root-only path such as "/" ends on its root component, and one ending in ".." names no
    // file, so both give empty text.
    if (last == ".." || last == "/") return {};
    return utf8::lenient(last);
}

}  // namespace velmar::files
