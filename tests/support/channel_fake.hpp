#pragma once
// An in-memory data channel for tests: the test plays the operator's side,
// queueing events for the program's reader and reading back, in order, what
// the program sent.

#include <chrono>
#include <functional>
#include <mutex>

#include "session/channel.hpp"
#include "util/channel.hpp"

namespace velmar::test {

class FakeChannel final : public session::MessageChannel {
  public:
    struct Sent {
        std::string data;
        bool binary = false;
    };
    using BufferedAmount = std::function<Result<std::uint64_t>()>;

    FakeChannel();

    boost::asio::awaitable<std::optional<session::ChannelEvent>> next_event() override;
    Result<void> send_text(std::string_view text) override;
    Result<void> send_binary(std::span<const std::uint8_t> bytes) override;
    Result<std::uint64_t> buffered_amount() const override;
    void end_events() override;

    // The operator's side.
    void deliver(session::ChannelEvent event);
    void deliver_text(std::string text) {
        deliver(session::channel_event::Message{std::move(text), false});
    }
    void deliver_binary(std::string bytes) {
        deliver(session::channel_event::Message{std::move(bytes), true});
    }
    // The next message the program sent; nullopt when none came within `timeout`.
    std::optional<Sent> next_sent(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Answers every buffered-amount query (default: 0); called under the
    // channel's lock, so it may keep state of its own.
    void set_buffered_amount(BufferedAmount answer);
    // Makes binary sends fail from now on.
    void fail_binary_sends(bool fail);

  private:
    mutable std::mutex mutex_;
    std::optional<chan::Sender<session::ChannelEvent>> events_tx_;
    chan::Receiver<session::ChannelEvent> events_rx_;
    chan::Sender<Sent> sent_tx_;
    chan::Receiver<Sent> sent_rx_;
    BufferedAmount buffered_;
    bool fail_binary_ = false;
};

}  // namespace velmar::test
