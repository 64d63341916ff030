/*
 * Starts a private Xvfb with posix_spawn, handing it the write end of a pipe as descriptor 3 so
 * that -displayfd can report the display number it picked. The constructor reads that number up to
 * a newline and stores ":N". The destructor stops and reaps the child. DisplayEnv saves DISPLAY,
 * points it at the given display, and restores or unsets it when destroyed.
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace velmar::test {

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
}

bool Xvfb::installed() { return ::access(kXvfb, X_OK) == 0; }

Xvfb::Xvfb(const char* screen) : Xvfb(screen, {}) {}

Xvfb::Xvfb(std::vector<std::string> extra) : Xvfb("1280x720x24", std::move(extra)) {}

Xvfb::Xvfb(const std::string& screen, const std::vector<std::string>& extra) {
    if (!installed()) return;
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; only the copy dup2'd onto descriptor 3
    // survives exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // dup2 clears close-on-exec
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {kXvfb,  "-displayfd", "3",   "-screen", "0",
                                     screen, "-nolisten",  "tcp", "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // On failure pid_ is -1, so the read loop is skipped and the destructor does nothing.
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Each poll waits at most 10 s per byte; a timeout, error, end of file or newline ends the
    // read, so "7\n" gives ":7".
    while (pid_ > 0 && ::poll(&p, 1, 10000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    // An empty number leaves display_ empty, the "did not start" case.
    if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
}

DisplayEnv::DisplayEnv(const std::string& display) {
    if (const char* d = std::getenv("DISPLAY")) old_ = d;
    ::setenv("DISPLAY", display.c_str(), 1);
}

DisplayEnv::~DisplayEnv() {
    if (old_)
        ::setenv("DISPLAY", old_->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

}  // namespace velmar::test
