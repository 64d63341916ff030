/*
 * Streams captured video into the session's track. stream_video() wraps capture::run as a
 * CaptureLoop and defers to stream_video_with(). That function runs the capture loop on a blocking
 * worker through run_capture, feeds its frames through a two-slot queue, and writes each frame to
 * the track on another blocking worker. A keyframe watcher sets a shared flag that the capture
 * loop reads. When the frames end or a write fails, it stops the capture loop, waits for its
 * outcome on the done channel, and logs any error.
 */
#include "session/video.hpp"

#include <boost/asio/this_coro.hpp>
#include <optional>
#include <string>

#include "log/log.hpp"
#include "util/channel.hpp"
#include "util/runtime.hpp"

namespace velmar::session {

namespace {

// The capture loop's outcome; nothing at all when it crashed.
using CaptureOutcome = std::optional<Result<void>>;

// Reports the capture loop's result on `done` even when the loop throws, so the waiting
// stream_video_with() always gets a message.
boost::asio::awaitable<void> run_capture(CaptureLoop capture_loop, capture::FrameSender frame_tx,
                                         capture::Flag stop, capture::Flag keyframe_wanted,
                                         capture::Selection selected_monitor,
                                         std::shared_ptr<input::Area> area,
                                         chan::Sender<CaptureOutcome> done) {
    auto job = [capture_loop = std::move(capture_loop), frame_tx = std::move(frame_tx),
                stop = std::move(stop), keyframe_wanted = std::move(keyframe_wanted),
                selected_monitor = std::move(selected_monitor),
                area = std::move(area)]() mutable -> CaptureOutcome {
        try {
            return capture_loop(std::move(frame_tx), stop, keyframe_wanted, selected_monitor, area);
        } catch (...) {
            // An exception becomes an empty outcome, which is not logged.
            return std::nullopt;
        }
    };
    CaptureOutcome outcome = co_await rt::spawn_blocking(std::move(job));
    (void)done.send(std::move(outcome));
}

}  // namespace

boost::asio::awaitable<void> stream_video(std::shared_ptr<VideoTrack> track,
                                          std::uint8_t payload_type, capture::Flag stop,
                                          capture::Selection selected_monitor,
                                          std::shared_ptr<input::Area> area) {
    CaptureLoop loop = [](capture::FrameSender tx, capture::Flag s, capture::Flag k,
                          capture::Selection sel, std::shared_ptr<input::Area> a) {
        return capture::run(std::move(tx), std::move(s), std::move(k), std::move(sel),
                            std::move(a));
    };
    co_await stream_video_with(std::move(loop), std::move(track), payload_type, std::move(stop),
                               std::move(selected_monitor), std::move(area));
}

boost::asio::awaitable<void> stream_video_with(CaptureLoop capture_loop,
                                               std::shared_ptr<VideoTrack> track,
                                               std::uint8_t payload_type, capture::Flag stop,
                                               capture::Selection selected_monitor,
                                               std::shared_ptr<input::Area> area) {
    const auto ssrcs = track->ssrcs();
    // A track with no SSRC streams nothing, and the capture loop is never started.
    if (ssrcs.empty()) co_return;
    const std::uint32_t ssrc = ssrcs.front();

    // Holds at most two frames between the capture loop and the writer.
    auto [frame_tx, frame_rx] = capture::frame_queue(2);
    auto keyframe_wanted = std::make_shared<std::atomic<bool>>(false);
    // Without the track's events, no keyframe watcher runs and keyframe_wanted stays false.
    if (auto events = track->take_events())
        rt::spawn(keyframe::watch(std::move(*events), keyframe_wanted));

    auto [done_tx, done_rx] = chan::unbounded<CaptureOutcome>();
    rt::spawn(run_capture(std::move(capture_loop), std::move(frame_tx), stop, keyframe_wanted,
                          std::move(selected_monitor), std::move(area), std::move(done_tx)));

    while (auto frame = co_await frame_rx.recv()) {
        // Written from a blocking worker: the track's input holds at most two
        // access units and blocks beyond that, which is the wait for the write.
        auto write = [track, bytes = std::move(frame->bytes), captured = frame->captured,
                      duration = frame->duration, ssrc, payload_type]() {
            return track->write_sample(bytes, captured, duration, ssrc, payload_type);
        };
        Result<void> written = co_await rt::spawn_blocking(std::move(write));
        // A failed write ends streaming, and the write error itself is dropped.
        if (!written) break;
    }
    // Sets the stop flag and closes the queue so the capture loop ends; it then waits for its
    // outcome, so this task returns only after the loop has finished.
    stop->store(true);
    frame_rx.close();

    auto outcome = co_await done_rx.recv();
    // Logs only a loop that returned an error, not a closed done channel or a thrown exception.
    if (outcome && *outcome && !(*outcome)->ok())
        log::write("EKRAN AKIŞI HATASI: " + (*outcome)->error().text());
}

}  // namespace velmar::session
