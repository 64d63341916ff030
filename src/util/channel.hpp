#pragma once
// Unbounded multi-producer, single-consumer channel. Senders never block (they
// are used from GStreamer and X11 threads as well as from coroutines); the
// receiver can wait from a coroutine or from a plain thread. The channel
// closes for the receiver when every Sender is gone and the queue is empty,
// and for senders when the Receiver is gone or closed.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/error.hpp"

namespace velmar::chan {

namespace detail {

template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_open = true;
    // The coroutine waiting in recv(), if any: called once with the outcome.
    std::function<void(std::optional<T>)> waiter;

    bool finished() const { return queue.empty() && (senders == 0 || !receiver_open); }

    std::optional<T> pop() {
        if (queue.empty()) return std::nullopt;
        T v = std::move(queue.front());
        queue.pop_front();
        return v;
    }

    // Hands the next outcome to a waiting coroutine when there is one; called
    // with the mutex held, runs the waiter after releasing it.
    void wake(std::unique_lock<std::mutex>& lock) {
        ready.notify_all();
        if (!waiter || !(!queue.empty() || finished())) return;
        auto w = std::move(waiter);
        waiter = nullptr;
        auto v = pop();
        lock.unlock();
        w(std::move(v));
    }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
  public:
    Sender() = default;
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // Queues a value; fails only when the receiving side is gone.
    Result<void> send(T value) const {
        if (!state_) return Error("channel closed");
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_open) return Error("channel closed");
        state_->queue.push_back(std::move(value));
        state_->wake(lock);
        return success();
    }

    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_open;
    }

    bool valid() const { return static_cast<bool>(state_); }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> unbounded();
    explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) { attach(); }

    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        auto state = std::move(state_);
        std::unique_lock lock(state->mutex);
        if (--state->senders == 0) state->wake(lock);
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            close();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits for the next value from a coroutine; nullopt once the channel has
    // closed. Only one wait may be outstanding at a time.
    boost::asio::awaitable<std::optional<T>> recv() {
        if (!state_) co_return std::nullopt;
        // Named, not a temporary inside the co_await: GCC 12 destroys such
        // temporaries twice.
        auto initiation = [state = state_](auto handler) {
            std::unique_lock lock(state->mutex);
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            auto deliver = [h](std::optional<T> v) {
                auto ex = boost::asio::get_associated_executor(*h);
                boost::asio::post(
                    ex, [h, v = std::move(v)]() mutable { std::move (*h)(std::move(v)); });
            };
            if (!state->queue.empty() || state->finished()) {
                auto v = state->pop();
                lock.unlock();
                deliver(std::move(v));
                return;
            }
            state->waiter = std::move(deliver);
        };
        auto value = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                          void(std::optional<T>)>(
            std::move(initiation), boost::asio::use_awaitable);
        co_return value;
    }

    // Takes a value if one is queued.
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return state_->pop();
    }

    // Waits on the calling thread; nullopt once the channel has closed.
    std::optional<T> recv_blocking() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->finished(); });
        return state_->pop();
    }

    // Like recv_blocking, but gives up after `timeout` (nullopt, channel still open).
    std::optional<T> recv_for(std::chrono::steady_clock::duration timeout) {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout,
                               [&] { return !state_->queue.empty() || state_->finished(); });
        return state_->pop();
    }

    // True once no value can arrive any more.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->finished();
    }

    // Refuses further sends; a waiting recv() ends with nullopt. Values already
    // queued are dropped.
    void close() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        state_->receiver_open = false;
        state_->queue.clear();
        state_->wake(lock);
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> unbounded();
    explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}

    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
    auto s = std::make_shared<detail::State<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace velmar::chan
