#include "access/run_key.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/autostart.hpp"
#include "platform/system.hpp"
#include "util/file.hpp"
#include "util/utf8.hpp"

namespace velmar::access::run_key {

namespace fs = std::filesystem;

namespace {

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::optional<fs::path> plist() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return fs::path(home) / "Library" / "LaunchAgents" / (std::string(kLabel) + ".plist");
}

std::string plist_text(const std::string& program_path) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n"
               "<dict>\n"
               "  <key>Label</key><string>") +
           kLabel +
           "</string>\n"
           "  <key>ProgramArguments</key>\n"
           "  <array><string>" +
           escape(program_path) +
           "</string><string>--autostart</string></array>\n"
           "  <key>RunAtLoad</key><true/>\n"
           "  <key>ProcessType</key><string>Interactive</string>\n"
           "</dict>\n"
           "</plist>\n";
}

bool set(bool enable) {
    const auto path = plist();
    if (!path) return false;
    if (enable) {
        const auto exe = platform::executable_path();
        if (!exe) return false;
        std::error_code ec;
        fs::create_directories(path->parent_path(), ec);
        const bool ok = file::write(*path, plist_text(utf8::lenient(exe->string()))).ok();
        if (ok) platform::autostart::install(kLabel, *exe, {"--autostart"});
        return ok;
    }
    platform::autostart::remove(kLabel);
    if (::unlink(path->c_str()) == 0) return true;
    struct stat st {};
    return ::stat(path->c_str(), &st) != 0;
}

bool enabled() {
    const auto path = plist();
    if (!path) return false;
    struct stat st {};
    return ::stat(path->c_str(), &st) == 0;
}

}  // namespace velmar::access::run_key
