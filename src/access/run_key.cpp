/*
 * Binds the platform launch-agent helpers to this program's fixed label and one fixed argument
 * list, so installing, removing, checking and rendering the agent all describe the same launch.
 */
#include "access/run_key.hpp"

#include "platform/launch_agent.hpp"

namespace velmar::access::run_key {

namespace {

const std::vector<std::string>& arguments() {
    // Built on first use and shared by install and plist_text.
    static const std::vector<std::string> args{"--autostart"};
    return args;
}

}  // namespace

std::optional<std::filesystem::path> plist() { return platform::launch_agent::plist_path(kLabel); }

std::string plist_text(const std::string& program_path) {
    return platform::launch_agent::plist_text(kLabel, program_path, arguments());
}

bool set(bool enable) {
    return enable ? platform::launch_agent::install(kLabel, arguments())
                  : platform::launch_agent::remove(kLabel);
}

bool enabled() { return platform::launch_agent::installed(kLabel); }

}  // namespace velmar::access::run_key
