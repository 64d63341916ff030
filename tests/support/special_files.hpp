#pragma once
// Things that are not regular files, put where the program keeps its own
// files, and a time limit for calls that must not wait on them.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace velmar::test {

// A FIFO at `path` (its folder created); nobody holds its other end, so an
// open for writing, or a read once opened, would wait for ever.
inline bool make_fifo(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// Runs `op` on a thread of its own; false when it has not returned within
// `limit`. A thread that never returns is left behind, blocked, so `op` must
// own what it uses.
inline bool returns_in_time(std::function<void()> op,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([op = std::move(op), done] {
        op();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

}  // namespace velmar::test
