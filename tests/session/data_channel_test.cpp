// The webrtcbin data channel as the session's tasks see it. Arriving
// messages are simulated by emitting the channel's own signals.
#define GST_USE_UNSTABLE_API
#include "session/data_channel.hpp"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include "session/gst.hpp"
#include "util/runtime.hpp"

namespace velmar::session {
namespace {

struct Seen {
    std::string kind;
    std::string data;
    bool operator==(const Seen&) const = default;
};

boost::asio::awaitable<std::vector<Seen>> drain(std::shared_ptr<DataChannel> channel) {
    std::vector<Seen> seen;
    while (auto event = co_await channel->next_event()) {
        if (auto* m = std::get_if<channel_event::Message>(&*event))
            seen.push_back({m->binary ? "binary" : "text", m->data});
        else if (std::holds_alternative<channel_event::Close>(*event))
            seen.push_back({"close", ""});
        else if (std::holds_alternative<channel_event::Open>(*event))
            seen.push_back({"open", ""});
    }
    co_return seen;
}

class WebrtcDataChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        gst_init_once();
        webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
        ASSERT_NE(webrtc_, nullptr);
        gst_object_ref_sink(webrtc_);
        // webrtcbin makes channels only once it has left the NULL state.
        ASSERT_NE(gst_element_set_state(webrtc_, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
        g_signal_emit_by_name(webrtc_, "create-data-channel", "file", nullptr, &raw_);
        ASSERT_NE(raw_, nullptr);
        channel_ = std::make_shared<DataChannel>(raw_, [this] { ++closed_; });
    }
    void TearDown() override {
        channel_.reset();
        if (raw_) gst_object_unref(raw_);
        if (webrtc_) {
            gst_element_set_state(webrtc_, GST_STATE_NULL);
            gst_object_unref(webrtc_);
        }
    }
    void text(const char* s) { g_signal_emit_by_name(raw_, "on-message-string", s); }
    void binary(const std::string& s) {
        GBytes* bytes = g_bytes_new(s.data(), s.size());
        g_signal_emit_by_name(raw_, "on-message-data", bytes);
        g_bytes_unref(bytes);
    }

    GstElement* webrtc_ = nullptr;
    GstWebRTCDataChannel* raw_ = nullptr;
    std::shared_ptr<DataChannel> channel_;
    std::atomic<int> closed_{0};
    rt::Runtime runtime_{1, 1};
};

// File chunks carry no id: text and binary messages must keep one order.
TEST_F(WebrtcDataChannel, TextAndBinaryShareOneQueueUntilTheEnd) {
    text("{\"t\":\"put\"}");
    binary(std::string("\0\1\2", 3));
    text("{\"t\":\"put-end\"}");
    channel_->end_events();
    text("after the end");
    EXPECT_EQ(runtime_.block_on(drain(channel_)),
              (std::vector<Seen>{{"text", "{\"t\":\"put\"}"},
                                 {"binary", std::string("\0\1\2", 3)},
                                 {"text", "{\"t\":\"put-end\"}"}}));
    EXPECT_EQ(closed_, 0);
}

TEST_F(WebrtcDataChannel, CloseEndsTheEventsOnce) {
    binary("x");
    g_signal_emit_by_name(raw_, "on-close");
    g_signal_emit_by_name(raw_, "on-close");
    EXPECT_EQ(runtime_.block_on(drain(channel_)),
              (std::vector<Seen>{{"binary", "x"}, {"close", ""}}));
    EXPECT_EQ(closed_, 1);
}

// A channel that is not open has nothing queued, but "0 bytes queued" would
// tell a waiting sender to go ahead.
TEST_F(WebrtcDataChannel, BufferedAmountAndSendsFailUnlessOpen) {
    auto amount = channel_->buffered_amount();
    ASSERT_FALSE(amount.ok());
    EXPECT_EQ(amount.error().text(), "kanal açık değil");
    EXPECT_FALSE(channel_->send_text("x").ok());
    const std::uint8_t byte = 1;
    EXPECT_FALSE(channel_->send_binary(std::span(&byte, 1)).ok());
}

}  // namespace
}  // namespace velmar::session
