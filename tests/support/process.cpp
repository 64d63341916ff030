/*
 * Starts a child with posix_spawnp, standard input on /dev/null and standard error in a fresh
 * temporary file, then reaps it by polling waitpid; the exit status is cached, so later waits,
 * signals and the destructor know it has ended, and the destructor kills and reaps a child still
 * running and removes the error file.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/file.hpp"

extern char** environ;

namespace velmar::test {

Process::Process(std::vector<std::string> argv, std::vector<std::string> env) {
    std::vector<std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // The name is kept with its '=', so an override "PATHX=..." does not match an entry named
        // "PATH".
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& o : env)
            if (o.rfind(name, 0) == 0) replaced = true;
        if (!replaced) merged.push_back(entry);
    }
    // Overrides with a value are appended after the kept entries; entries without '=' are skipped.
    for (const auto& o : env)
        if (o.find('=') != std::string::npos && o.back() != '=') merged.push_back(o);
    // "NAME=" alone removes NAME.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : merged) envp.push_back(e.data());
    envp.push_back(nullptr);

    char tmpl[] = "/tmp/velmar-stderr-XXXXXX";
    const int err = ::mkstemp(tmpl);
    err_path_ = tmpl;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child starts with only the standard three descriptors.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // On spawn failure pid_ stays -1, so wait returns nullopt at once, and neither signal nor the
    // destructor sends a signal.
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(err);
}

Process::~Process() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
    }
    ::unlink(err_path_.c_str());
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
    if (status_ || pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            // A normal exit gives its exit code; death by a signal gives 128 plus the signal
            // number, so SIGKILL (9) reads as 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Process::signal(int sig) {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::string Process::stderr_text() const { return file::read(err_path_).value_or(""); }

}  // namespace velmar::test
