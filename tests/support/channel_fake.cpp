/*
 * Stands in for a session channel with two unbounded queues. Tests push events in with `deliver`
 * and close the stream with `end_events`, while the code under test awaits them through
 * `next_event`. Text and binary sends land in a second queue that tests drain with `next_sent`,
 * each tagged with whether it was binary. `mutex_` guards the event sender, the buffered-amount
 * answer and the binary-failure switch.
 */
#include "support/channel_fake.hpp"

namespace velmar::test {

FakeChannel::FakeChannel() {
    auto [events_tx, events_rx] = chan::unbounded<session::ChannelEvent>();
    events_tx_ = std::move(events_tx);
    events_rx_ = std::move(events_rx);
    auto [sent_tx, sent_rx] = chan::unbounded<Sent>();
    sent_tx_ = std::move(sent_tx);
    sent_rx_ = std::move(sent_rx);
    // Until a test sets another answer, the buffered amount reads as 0.
    buffered_ = [] { return Result<std::uint64_t>(0); };
}

boost::asio::awaitable<std::optional<session::ChannelEvent>> FakeChannel::next_event() {
    auto event = co_await events_rx_.recv();
    co_return event;
}

Result<void> FakeChannel::send_text(std::string_view text) {
    return sent_tx_.send(Sent{std::string(text), false});
}

Result<void> FakeChannel::send_binary(std::span<const std::uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        // While failing is switched on, binary sends return an error and are not recorded.
        if (fail_binary_) return Error("gönderilemedi");
    }
    // Binary payloads are kept as strings, flagged true to tell them apart from text.
    return sent_tx_.send(
        Sent{std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true});
}

Result<std::uint64_t> FakeChannel::buffered_amount() const {
    std::lock_guard lock(mutex_);
    return buffered_();
}

void FakeChannel::end_events() {
    std::lock_guard lock(mutex_);
    // Drops the sender; after this, `deliver` discards events.
    events_tx_.reset();
}

void FakeChannel::deliver(session::ChannelEvent event) {
    std::lock_guard lock(mutex_);
    // The send result is ignored.
    if (events_tx_) (void)events_tx_->send(std::move(event));
}

std::optional<FakeChannel::Sent> FakeChannel::next_sent(std::chrono::milliseconds timeout) {
    return sent_rx_.recv_for(timeout);
}

void FakeChannel::set_buffered_amount(BufferedAmount answer) {
    std::lock_guard lock(mutex_);
    buffered_ = std::move(answer);
}

void FakeChannel::fail_binary_sends(bool fail) {
    std::lock_guard lock(mutex_);
    fail_binary_ = fail;
}

}  // namespace velmar::test
