#include "support/display.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace velmar::test {

Display::Display() {
    // The first free display number from a per-process start; a number taken
    // by a concurrent test makes that Xvfb end at once, and the next is tried.
    for (int n = 90 + (::getpid() % 400); n < 1000 && name_.empty(); n += 7) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (std::filesystem::exists(socket)) continue;
        xvfb_.emplace(std::vector<std::string>{"Xvfb", ":" + std::to_string(n), "-screen", "0",
                                               "800x800x24", "-nolisten", "tcp"});
        for (int i = 0; i < 150 && name_.empty(); ++i) {
            if (std::filesystem::exists(socket))
                name_ = ":" + std::to_string(n);
            else if (xvfb_->wait(std::chrono::milliseconds(20)))
                break;
        }
        if (name_.empty()) xvfb_.reset();
    }
}

}  // namespace velmar::test
