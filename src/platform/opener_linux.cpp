#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/opener.hpp"

extern char** environ;

namespace velmar::platform {

Result<void> open(const std::string& target) {
    std::string program = "xdg-open";
    std::string arg = target;
    std::vector<char*> argv{program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return Error("xdg-open başlatılamadı");
    // Nobody waits for the opener; a small thread reaps it so no zombie stays.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return success();
}

}  // namespace velmar::platform
