#pragma once
// A child process for tests: started from an argument vector, waited for with
// a time limit, and killed when the test leaves it running.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmar::test {

class Process {
  public:
    // `env` entries ("NAME=value") are added to (or replace in) this process's environment.
    Process(std::vector<std::string> argv, std::vector<std::string> env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Exit status, or nullopt when it has not ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit);
    void signal(int sig);
    pid_t pid() const { return pid_; }
    // Standard error's text so far (read after the process has ended).
    std::string stderr_text() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string err_path_;
};

// Polls `pred` every 20 ms until it holds or `limit` passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace velmar::test

#include <thread>

template <class Pred>
bool velmar::test::eventually(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}
