#include "ui/ui.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace velmar::ui {

namespace {
int wake_fd = -1;
extern "C" void on_signal(int) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &c, 1);
}
}  // namespace

// No window yet: keep the main thread until SIGINT or SIGTERM asks the program to end.
Result<void> run(state::Shared, chan::Sender<state::Cmd>, bool) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe");
    wake_fd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    char c;
    while (::read(fds[0], &c, 1) < 0) {
    }
    return success();
}

}  // namespace velmar::ui
