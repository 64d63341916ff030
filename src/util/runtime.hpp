#pragma once
// The async runtime: an io_context served by one thread per processor, and a
// pool for blocking work (capture, encoding, pasteboard). Code running on the
// runtime finds it again through Runtime::current(), so blocking work can be
// handed off without threading a handle through every call.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmar::rt {

namespace asio = boost::asio;

class Runtime {
  public:
    // workers == 0: one worker thread per available processor.
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 32);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::io_context::executor_type executor() { return io_.get_executor(); }
    asio::thread_pool& blocking_pool() { return blocking_; }

    // The runtime whose worker (or blocking) thread is calling; null elsewhere.
    static Runtime* current();
    // Marks the calling thread as belonging to `runtime` (blocking-pool threads).
    static void enter(Runtime* runtime);

    // Runs a coroutine on the workers and blocks the calling thread until it ends.
    template <class T>
    T block_on(asio::awaitable<T> task);

    void stop();
    // Stops and waits for every thread to end; the tasks still waiting stay
    // as they are until the runtime is destroyed.
    void join();

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    std::vector<std::thread> threads_;
};

// Spawns a detached coroutine on the current runtime's workers.
void spawn(asio::awaitable<void> task);

// Runs `f` on the blocking pool of the current runtime and resumes the calling
// coroutine with its result on the coroutine's own executor.
template <class F>
auto spawn_blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    Runtime* runtime = Runtime::current();
    auto& pool = runtime->blocking_pool();
    // The initiations are named, not temporaries inside the co_await: GCC 12
    // destroys such temporaries twice.
    if constexpr (std::is_void_v<R>) {
        auto initiation = [&pool, runtime, f = std::move(f)](auto handler) mutable {
            asio::post(pool, [runtime, f = std::move(f), h = std::move(handler)]() mutable {
                Runtime::enter(runtime);
                f();
                auto ex = asio::get_associated_executor(h);
                asio::dispatch(ex, [h = std::move(h)]() mutable { std::move(h)(); });
            });
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                             asio::use_awaitable);
    } else {
        auto initiation = [&pool, runtime, f = std::move(f)](auto handler) mutable {
            asio::post(pool, [runtime, f = std::move(f), h = std::move(handler)]() mutable {
                Runtime::enter(runtime);
                R r = f();
                auto ex = asio::get_associated_executor(h);
                asio::dispatch(ex, [h = std::move(h), r = std::move(r)]() mutable {
                    std::move(h)(std::move(r));
                });
            });
        };
        R result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
            std::move(initiation), asio::use_awaitable);
        co_return result;
    }
}

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
    std::promise<T> done;
    auto fut = done.get_future();
    asio::co_spawn(io_, std::move(task), [&done](std::exception_ptr e, auto... v) {
        if (e)
            done.set_exception(e);
        else
            done.set_value(std::move(v)...);
    });
    return fut.get();
}

}  // namespace velmar::rt
