#pragma once
// A WebRTC data channel of the session ("input" or "file"), shared by the
// tasks that use it. Its events (open, messages, close, errors) are read by
// one task; sending is safe from any task.

#include <functional>
#include <memory>

#include "session/channel.hpp"
#include "util/channel.hpp"
#include "util/glib_ref.hpp"

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace velmar::session {

class DataChannel final : public MessageChannel {
  public:
    // Wraps `channel` (takes its own reference). `on_closed` runs on a
    // GStreamer thread when the channel closes or fails; it must not block.
    DataChannel(GstWebRTCDataChannel* channel, std::function<void()> on_closed);
    ~DataChannel() override;
    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;

    const std::string& label() const { return label_; }

    boost::asio::awaitable<std::optional<ChannelEvent>> next_event() override;
    Result<void> send_text(std::string_view text) override;
    Result<void> send_binary(std::span<const std::uint8_t> bytes) override;
    Result<std::uint64_t> buffered_amount() const override;
    void end_events() override;

    struct Shared;

  private:
    bool open() const;

    glib::Ref<GstWebRTCDataChannel> channel_;
    std::string label_;
    std::shared_ptr<Shared> shared_;
    chan::Receiver<ChannelEvent> events_;
    unsigned long handlers_[5] = {};
};

}  // namespace velmar::session
