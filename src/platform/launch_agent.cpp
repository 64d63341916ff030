#include "platform/launch_agent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/autostart.hpp"
#include "platform/system.hpp"
#include "util/file.hpp"
#include "util/utf8.hpp"

namespace velmar::platform::launch_agent {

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

std::optional<fs::path> plist_path(const std::string& label) {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return fs::path(home) / "Library" / "LaunchAgents" / (label + ".plist");
}

std::string plist_text(const std::string& label, const std::string& program_path,
                       const std::vector<std::string>& args) {
    std::string arguments = "<string>" + escape(program_path) + "</string>";
    for (const auto& a : args) arguments += "<string>" + escape(a) + "</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "  <key>Label</key><string>" +
           escape(label) +
           "</string>\n"
           "  <key>ProgramArguments</key>\n"
           "  <array>" +
           arguments +
           "</array>\n"
           "  <key>RunAtLoad</key><true/>\n"
           "  <key>ProcessType</key><string>Interactive</string>\n"
           "</dict>\n"
           "</plist>\n";
}

bool install(const std::string& label, const std::vector<std::string>& args) {
    const auto path = plist_path(label);
    if (!path) return false;
    const auto exe = executable_path();
    if (!exe) return false;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    const bool ok = file::write(*path, plist_text(label, utf8::lenient(exe->string()), args)).ok();
    if (ok) autostart::install(label, *exe, args);
    return ok;
}

bool remove(const std::string& label) {
    const auto path = plist_path(label);
    if (!path) return false;
    autostart::remove(label);
    if (::unlink(path->c_str()) == 0) return true;
    struct stat st {};
    return ::stat(path->c_str(), &st) != 0;
}

bool installed(const std::string& label) {
    const auto path = plist_path(label);
    if (!path) return false;
    struct stat st {};
    return ::stat(path->c_str(), &st) == 0;
}

}  // namespace velmar::platform::launch_agent
