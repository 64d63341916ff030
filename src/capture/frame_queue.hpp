#pragma once
// The queue of encoded access units from the capture loop to the video task.
// It holds at most `capacity` entries (2 in the session). The capture loop
// never waits on it: try_send drops the entry when the queue is full or the
// receiver is gone. The receiving side can wait from a coroutine (recv) or
// from a plain thread (recv_blocking / recv_for); it reports the end (nullopt)
// once the sender is dropped and the queue is empty.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "util/channel.hpp"

namespace velmar::capture {

// One H.264 access unit (Annex B), the time it stands for, and the instant
// its picture was taken from the screen (the monotonic clock).
struct EncodedFrame {
    std::vector<std::uint8_t> bytes;
    std::chrono::nanoseconds duration{0};
    std::chrono::steady_clock::time_point captured{};
};

namespace detail {
struct QueueCount {
    explicit QueueCount(std::size_t cap) : capacity(cap) {}
    const std::size_t capacity;
    std::atomic<std::size_t> queued{0};
};
}  // namespace detail

class FrameSender;
class FrameReceiver;
std::pair<FrameSender, FrameReceiver> frame_queue(std::size_t capacity = 2);

class FrameSender {
  public:
    FrameSender() = default;

    // Offers an entry without waiting; false when it was dropped (queue full
    // or closed).
    bool try_send(EncodedFrame frame) const {
        if (!count_) return false;
        auto n = count_->queued.load();
        do {
            if (n >= count_->capacity) return false;
        } while (!count_->queued.compare_exchange_weak(n, n + 1));
        if (!tx_.send(std::move(frame))) {
            --count_->queued;
            return false;
        }
        return true;
    }

    bool is_closed() const { return tx_.is_closed(); }

  private:
    friend std::pair<FrameSender, FrameReceiver> frame_queue(std::size_t);
    FrameSender(chan::Sender<EncodedFrame> tx, std::shared_ptr<detail::QueueCount> c)
        : tx_(std::move(tx)), count_(std::move(c)) {}
    chan::Sender<EncodedFrame> tx_;
    std::shared_ptr<detail::QueueCount> count_;
};

class FrameReceiver {
  public:
    FrameReceiver() = default;

    // Waits from a coroutine; nullopt once the capture loop has closed the queue.
    boost::asio::awaitable<std::optional<EncodedFrame>> recv() {
        auto v = co_await rx_.recv();
        taken(v);
        co_return v;
    }
    std::optional<EncodedFrame> recv_blocking() { return taken(rx_.recv_blocking()); }
    // nullopt on time-out too; is_closed() tells the two apart.
    std::optional<EncodedFrame> recv_for(std::chrono::steady_clock::duration timeout) {
        return taken(rx_.recv_for(timeout));
    }
    std::optional<EncodedFrame> try_recv() { return taken(rx_.try_recv()); }
    bool is_closed() const { return rx_.is_closed(); }
    void close() { rx_.close(); }

  private:
    friend std::pair<FrameSender, FrameReceiver> frame_queue(std::size_t);
    FrameReceiver(chan::Receiver<EncodedFrame> rx, std::shared_ptr<detail::QueueCount> c)
        : rx_(std::move(rx)), count_(std::move(c)) {}
    std::optional<EncodedFrame>& taken(std::optional<EncodedFrame>& v) {
        if (v) --count_->queued;
        return v;
    }
    std::optional<EncodedFrame> taken(std::optional<EncodedFrame>&& v) {
        if (v) --count_->queued;
        return std::move(v);
    }
    chan::Receiver<EncodedFrame> rx_;
    std::shared_ptr<detail::QueueCount> count_;
};

// The session's queue has capacity 2 (the default).
inline std::pair<FrameSender, FrameReceiver> frame_queue(std::size_t capacity) {
    auto [tx, rx] = chan::unbounded<EncodedFrame>();
    auto count = std::make_shared<detail::QueueCount>(capacity);
    return {FrameSender(std::move(tx), count), FrameReceiver(std::move(rx), count)};
}

}  // namespace velmar::capture
