#include "operator/launch.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"

extern char** environ;

namespace velmar::console {

Result<void> launch() {
    const auto exe = platform::executable_path();
    if (!exe) return Error("program yolu okunamadı");
    std::string path = exe->string();
    std::string flag = "--operator";
    std::vector<char*> argv{path.data(), flag.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return Error("konsol başlatılamadı");
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return success();
}

}  // namespace velmar::console
