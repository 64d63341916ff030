/*
 * Runs the shared io_context on worker threads, each of which first records its Runtime in a
 * thread-local that current() reads and enter() sets. The work guard keeps idle workers inside
 * run(). stop() drops the guard and halts both the io_context and the pool; join(), also called by
 * the destructor, then waits for all threads.
 */
#include "util/runtime.hpp"

#include <algorithm>

namespace velmar::rt {

namespace {
thread_local Runtime* current_runtime = nullptr;
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
    // hardware_concurrency() may report 0, so at least one worker starts.
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) {
        threads_.emplace_back([this] {
            current_runtime = this;
            io_.run();
        });
    }
}

Runtime::~Runtime() { join(); }

void Runtime::join() {
    stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    blocking_.join();
}

void Runtime::stop() {
    work_.reset();
    io_.stop();
    blocking_.stop();
}

Runtime* Runtime::current() { return current_runtime; }

void Runtime::enter(Runtime* runtime) { current_runtime = runtime; }

void spawn(asio::awaitable<void> task) {
    asio::co_spawn(Runtime::current()->io(), std::move(task), asio::detached);
}

}  // namespace velmar::rt
