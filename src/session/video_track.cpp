/*
 * Feeds encoded samples into a GStreamer appsrc and relays keyframe events through a channel.
 * write_sample copies the sample into a buffer and, under mutex_, checks the SSRC, updates the
 * payloader's pt when the payload type changes, and stamps the buffer with a running time derived
 * from the pipeline clock; the push happens after the lock is released. The constructor makes the
 * event channel: deliver sends into it until end_events drops the sender, and take_events moves
 * the receiver out once.
 */
#include "session/video_track.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>

namespace velmar::session {

VideoTrack::VideoTrack(GstElement* appsrc, GstElement* payloader, std::uint32_t ssrc)
    : appsrc_(glib::Ref<GstElement>::share(appsrc)),
      payloader_(glib::Ref<GstElement>::share(payloader)),
      ssrc_(ssrc) {
    // Both ends are kept in optionals so that take_events and end_events can each give up one end
    // on its own.
    auto [tx, rx] = chan::unbounded<keyframe::TrackEvent>();
    events_tx_ = std::move(tx);
    events_rx_ = std::move(rx);
}

Result<void> VideoTrack::write_sample(std::span<const std::uint8_t> bytes,
                                      std::chrono::steady_clock::time_point captured,
                                      std::chrono::nanoseconds duration, std::uint32_t ssrc,
                                      std::uint8_t payload_type) {
    // gst_buffer_new_memdup copies the bytes, so the caller's span is not needed after this line.
    glib::Owned<GstBuffer> buffer(gst_buffer_new_memdup(bytes.data(), bytes.size()));
    {
        std::lock_guard lock(mutex_);
        if (ssrc != ssrc_) return Error("unknown SSRC " + std::to_string(ssrc));
        // payload_type_ starts empty, so the first sample always sets pt on the payloader; after
        // that it is set only when the value changes.
        if (payload_type_ != payload_type) {
            g_object_set(payloader_.get(), "pt", guint(payload_type), nullptr);
            payload_type_ = payload_type;
        }
        const glib::Ref<GstClock> clock(gst_element_get_clock(appsrc_.get()));
        if (!clock) return Error("pipeline is not running");
        // The pipeline clock need not be our monotonic clock: carry the
        // picture's age over instead of the instant itself.
        const GstClockTime now = gst_clock_get_time(clock.get());
        // Example: base time 1000 ms and clock 5000 ms give running time 4000 ms; a sample
        // captured 30 ms ago gets pts 3970 ms. A capture time in the future clamps the age to 0,
        // and an age larger than the running time clamps pts to 0.
        const auto age =
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now() - captured)
                                          .count());
        const GstClockTime base = gst_element_get_base_time(appsrc_.get());
        const GstClockTime running = now > base ? now - base : 0;
        std::uint64_t pts = running > GstClockTime(age) ? running - GstClockTime(age) : 0;
        // Keeps stamps strictly increasing: if two samples both come out at 3970 ms, the second
        // gets 3970 ms plus 1 ns.
        if (last_pts_ && pts <= *last_pts_) pts = *last_pts_ + 1;
        last_pts_ = pts;
        GST_BUFFER_PTS(buffer.get()) = pts;
        GST_BUFFER_DTS(buffer.get()) = pts;
        GST_BUFFER_DURATION(buffer.get()) = static_cast<GstClockTime>(duration.count());
    }
    // Blocks while appsrc holds its maximum; returns FLUSHING once shut down.
    const GstFlowReturn flow =
        gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer.release());
    if (flow != GST_FLOW_OK)
        return Error(std::string("sample write failed: ") + gst_flow_get_name(flow));
    return success();
}

// A second call returns an empty optional, because the receiver was moved out and reset by the
// first.
std::optional<chan::Receiver<keyframe::TrackEvent>> VideoTrack::take_events() {
    std::lock_guard lock(mutex_);
    auto rx = std::move(events_rx_);
    events_rx_.reset();
    return rx;
}

void VideoTrack::deliver(keyframe::TrackEvent event) {
    std::lock_guard lock(mutex_);
    // After end_events the sender is gone and events are dropped; the send result is ignored
    // either way.
    if (events_tx_) (void)events_tx_->send(std::move(event));
}

void VideoTrack::end_events() {
    std::lock_guard lock(mutex_);
    events_tx_.reset();
}

}  // namespace velmar::session
