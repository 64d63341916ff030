#pragma once
// A WebRTC data channel of the session ("input" or "file"), shared by the
// tasks that use it. Its events (open, messages, close, errors) are read by
// one task; sending is safe from any task.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "util/channel.hpp"
#include "util/error.hpp"

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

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

class DataChannel {
  public:
    // Wraps `channel` (takes its own reference). `on_closed` runs on a
    // GStreamer thread when the channel closes or fails; it must not block.
    DataChannel(GstWebRTCDataChannel* channel, std::function<void()> on_closed);
    ~DataChannel();
    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;

    const std::string& label() const { return label_; }

    // The next event; nullopt once the event stream has ended (after the
    // close event, or when the session has torn the connection down). One
    // reader at a time.
    boost::asio::awaitable<std::optional<ChannelEvent>> next_event();

    Result<void> send_text(std::string_view text);
    Result<void> send_binary(std::span<const std::uint8_t> bytes);
    // Bytes queued for sending and not yet handed to the transport.
    std::uint64_t buffered_amount() const;

    // Ends the event stream (the session's teardown).
    void end_events();

    struct Shared;

  private:
    GstWebRTCDataChannel* channel_;
    std::string label_;
    std::shared_ptr<Shared> shared_;
    chan::Receiver<ChannelEvent> events_;
    unsigned long handlers_[5] = {};
};

using Channel = std::shared_ptr<DataChannel>;

}  // namespace velmar::session
