// webrtcbin's library is marked unstable API; we use the 1.22 interface.
#define GST_USE_UNSTABLE_API
#include "session/data_channel.hpp"

#include <gst/webrtc/webrtc.h>

#include <mutex>

namespace velmar::session {

// What the GStreamer callbacks reach: only a sender, behind a mutex so the
// teardown can drop it while a callback runs.
struct DataChannel::Shared {
    // Guards tx and on_closed, which GStreamer callback threads and the owner's end_events and
    // destructor all reach.
    std::mutex mutex;
    std::optional<chan::Sender<ChannelEvent>> tx;
    std::function<void()> on_closed;

    // With `last` set, the event is queued and then the sender is dropped, so the reader sees this
    // event and then the end. on_closed is moved out so it can run at most once.
    void send(ChannelEvent event, bool last = false) {
        std::function<void()> closed;
        {
            std::lock_guard lock(mutex);
            if (tx) (void)tx->send(std::move(event));
            if (last) {
                tx.reset();
                closed = std::move(on_closed);
                on_closed = nullptr;
            }
        }
        // on_closed runs after the lock is released: a callback that reaches end_events would
        // otherwise lock the same non-recursive mutex again and deadlock.
        if (closed) closed();
    }
};

namespace {

using SharedPtr = std::shared_ptr<DataChannel::Shared>;

// Each signal connection's user data is a heap-allocated SharedPtr of its own. It keeps Shared
// alive until release deletes it.
SharedPtr& of(gpointer data) { return *static_cast<SharedPtr*>(data); }

void on_open(GstWebRTCDataChannel*, gpointer data) { of(data)->send(channel_event::Open{}); }

void on_close(GstWebRTCDataChannel*, gpointer data) {
    of(data)->send(channel_event::Close{}, true);
}

// The error event is queued first, then a final Close. A later on-close finds tx already reset, so
// it queues nothing and runs no on_closed.
void on_error(GstWebRTCDataChannel*, GError* error, gpointer data) {
    of(data)->send(channel_event::Error{error ? error->message : "data channel error"});
    // A failed channel does not recover: treat it as closed.
    of(data)->send(channel_event::Close{}, true);
}

void on_string(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    of(data)->send(channel_event::Message{text ? text : "", false});
}

// A null GBytes becomes an empty binary message rather than a dropped one.
void on_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    gsize size = 0;
    const auto* p = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    of(data)->send(channel_event::Message{p ? std::string(p, size) : std::string(), true});
}

// Destroy notify of each connection: deletes that connection's SharedPtr copy once the handler is
// disconnected.
void release(gpointer data, GClosure*) { delete static_cast<SharedPtr*>(data); }

}  // namespace

DataChannel::DataChannel(GstWebRTCDataChannel* channel, std::function<void()> on_closed)
    : channel_(glib::Ref<GstWebRTCDataChannel>::share(channel)),
      shared_(std::make_shared<Shared>()) {
    glib::Owned<gchar> label;
    g_object_get(channel_.get(), "label", label.out(), nullptr);
    label_ = label ? label.get() : "";
    // The sender goes into Shared for the callbacks, and the receiver stays here for next_event.
    // Both are set before any signal is connected, so an early signal finds a sender.
    auto [tx, rx] = chan::unbounded<ChannelEvent>();
    shared_->tx = std::move(tx);
    shared_->on_closed = std::move(on_closed);
    events_ = std::move(rx);
    // Each of the five connections gets its own copy of shared_, released separately by release.
    auto connect = [&](const char* signal, GCallback cb) {
        return g_signal_connect_data(channel_.get(), signal, cb, new SharedPtr(shared_), release,
                                     GConnectFlags(0));
    };
    handlers_[0] = connect("on-open", G_CALLBACK(on_open));
    handlers_[1] = connect("on-close", G_CALLBACK(on_close));
    handlers_[2] = connect("on-error", G_CALLBACK(on_error));
    handlers_[3] = connect("on-message-string", G_CALLBACK(on_string));
    handlers_[4] = connect("on-message-data", G_CALLBACK(on_data));
}

// Disconnecting first stops new callbacks. end_events then clears the sender and on_closed under
// the mutex, so any send that takes the lock afterwards queues nothing and finds nothing to run.
DataChannel::~DataChannel() {
    for (auto id : handlers_)
        if (id) g_signal_handler_disconnect(channel_.get(), id);
    end_events();
}

boost::asio::awaitable<std::optional<ChannelEvent>> DataChannel::next_event() {
    auto event = co_await events_.recv();
    co_return event;
}

bool DataChannel::open() const {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    // Connecting, closing and closed states all count as not open.
    g_object_get(channel_.get(), "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

// Sends on a channel that is not open fail here: webrtcbin would refuse them
// with a critical warning instead of an error.
Result<void> DataChannel::send_text(std::string_view text) {
    if (!open()) return Error("kanal açık değil");
    // The view need not end in a NUL, while the send takes a C string, so it is copied into a
    // std::string.
    std::string copy(text);
    glib::Owned<GError> error;
    if (!gst_webrtc_data_channel_send_string_full(channel_.get(), copy.c_str(), error.out()))
        return Error(error ? error->message : "data channel send failed");
    return success();
}

Result<void> DataChannel::send_binary(std::span<const std::uint8_t> bytes) {
    if (!open()) return Error("kanal açık değil");
    // g_bytes_new copies the span, so the caller's buffer need not outlive the send.
    const glib::Owned<GBytes> data(g_bytes_new(bytes.data(), bytes.size()));
    glib::Owned<GError> error;
    if (!gst_webrtc_data_channel_send_data_full(channel_.get(), data.get(), error.out()))
        return Error(error ? error->message : "data channel send failed");
    return success();
}

Result<std::uint64_t> DataChannel::buffered_amount() const {
    // A channel that is not open reports 0 queued, which a sender waiting
    // for room would take as room to send.
    if (!open()) return Error("kanal açık değil");
    guint64 amount = 0;
    g_object_get(channel_.get(), "buffered-amount", &amount, nullptr);
    return static_cast<std::uint64_t>(amount);
}

// The reader drains what is already queued and then gets nullopt. Dropping on_closed means a later
// close of the channel no longer calls it.
void DataChannel::end_events() {
    std::lock_guard lock(shared_->mutex);
    shared_->tx.reset();
    shared_->on_closed = nullptr;
}

}  // namespace velmar::session
