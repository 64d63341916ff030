#include "operator/login_item.hpp"

#include "platform/launch_agent.hpp"

namespace velmar::console::login_item {

const std::vector<std::string>& arguments() {
    static const std::vector<std::string> args{"--operator", "--minimized"};
    return args;
}

bool enabled() { return platform::launch_agent::installed(kName); }

bool set(bool on) {
    return on ? platform::launch_agent::install(kName, arguments())
              : platform::launch_agent::remove(kName);
}

}  // namespace velmar::console::login_item
