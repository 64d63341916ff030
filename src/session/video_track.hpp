#pragma once
// The session's local video track: encoded H.264 access units go into the
// pipeline's appsrc; keyframe requests of the operator come out as events.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "session/keyframe.hpp"
#include "util/channel.hpp"
#include "util/error.hpp"
#include "util/glib_ref.hpp"

typedef struct _GstElement GstElement;

namespace velmar::session {

class VideoTrack {
  public:
    // `appsrc` feeds `payloader`; both are referenced for the track's life.
    VideoTrack(GstElement* appsrc, GstElement* payloader, std::uint32_t ssrc);
    VideoTrack(const VideoTrack&) = delete;
    VideoTrack& operator=(const VideoTrack&) = delete;

    std::vector<std::uint32_t> ssrcs() const { return {ssrc_}; }

    // Writes one access unit; blocks while the pipeline's input is full (it
    // takes at most two), so call it from a blocking worker. The sample is
    // stamped with `captured` (the monotonic clock) as the pipeline's running
    // time: a live source holds each buffer until the clock reaches its stamp,
    // so a stamp ahead of the clock would delay the frame, and the RTP time
    // stamps follow the capture times as the receiver expects. Stamps never
    // go backwards. Fails once the pipeline is shut down.
    Result<void> write_sample(std::span<const std::uint8_t> bytes,
                              std::chrono::steady_clock::time_point captured,
                              std::chrono::nanoseconds duration, std::uint32_t ssrc,
                              std::uint8_t payload_type);

    // The track's events (keyframe requests); handed out once, to the watcher.
    std::optional<chan::Receiver<keyframe::TrackEvent>> take_events();
    // Where the RTCP path delivers them.
    void deliver(keyframe::TrackEvent event);
    // Ends the event stream (teardown).
    void end_events();

  private:
    glib::Ref<GstElement> appsrc_;
    glib::Ref<GstElement> payloader_;
    const std::uint32_t ssrc_;
    std::mutex mutex_;
    std::optional<std::uint64_t> last_pts_;
    std::optional<std::uint8_t> payload_type_;
    std::optional<chan::Sender<keyframe::TrackEvent>> events_tx_;
    std::optional<chan::Receiver<keyframe::TrackEvent>> events_rx_;
};

}  // namespace velmar::session
