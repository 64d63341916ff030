#include <cstdlib>

#include "platform/autostart.hpp"
#include "util/file.hpp"
#include "util/utf8.hpp"

namespace velmar::platform::autostart {

namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: always quoted, with the characters that are
// special inside quotes escaped, then escaped again for the desktop file's
// string syntax (backslashes) and field codes (percent signs).
std::string exec_argument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::optional<fs::path> entry_path(const std::string& name) {
    fs::path base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        base = x;
    else if (const char* home = std::getenv("HOME"))
        base = fs::path(home) / ".config";
    else
        return std::nullopt;
    return base / "autostart" / (name + ".desktop");
}

std::string entry_text(const std::string& name, const fs::path& program,
                       const std::vector<std::string>& args) {
    std::string exec = exec_argument(utf8::lenient(program.string()));
    for (const auto& a : args) exec += " " + exec_argument(a);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           name +
           "\n"
           "Exec=" +
           exec +
           "\n"
           "X-GNOME-Autostart-enabled=true\n"
           "NoDisplay=true\n";
}

bool install(const std::string& name, const fs::path& program,
             const std::vector<std::string>& args) {
    const auto path = entry_path(name);
    if (!path) return false;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    return file::write(*path, entry_text(name, program, args)).ok();
}

bool remove(const std::string& name) {
    const auto path = entry_path(name);
    if (!path) return false;
    std::error_code ec;
    fs::remove(*path, ec);
    return !ec;
}

}  // namespace velmar::platform::autostart
