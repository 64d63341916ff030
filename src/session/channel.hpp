#pragma once
// What the session's tasks need of a data channel: one queue of its events
// (text and binary messages in arrival order, opening, closing, errors, then
// the end), sending text and binary messages, and the amount queued for
// sending. DataChannel is the WebRTC one; FakeChannel stands in for it in
// tests.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "util/error.hpp"

namespace velmar::session {

namespace channel_event {
struct Open {};
struct Message {
    std::string data;
    bool binary = false;
};
struct Close {};
struct Error {
    std::string text;
};
}  // namespace channel_event

using ChannelEvent = std::variant<channel_event::Open, channel_event::Message, channel_event::Close,
                                  channel_event::Error>;

class MessageChannel {
  public:
    virtual ~MessageChannel() = default;

    // The next event; nullopt once the events have ended (after the close
    // event, or once end_events was called and the queue is drained). One
    // reader at a time.
    virtual boost::asio::awaitable<std::optional<ChannelEvent>> next_event() = 0;

    // Safe from any task.
    virtual Result<void> send_text(std::string_view text) = 0;
    virtual Result<void> send_binary(std::span<const std::uint8_t> bytes) = 0;
    // Bytes queued for sending and not yet handed to the transport; fails
    // when the channel is not open.
    virtual Result<std::uint64_t> buffered_amount() const = 0;

    // Ends the events: the reader gets what is already queued, then the end.
    // Nothing that arrives afterwards is queued.
    virtual void end_events() = 0;
};

using Channel = std::shared_ptr<MessageChannel>;

}  // namespace velmar::session
