#pragma once
// The video task: the capture loop's access units into the session's track.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/capture.hpp"
#include "input/area.hpp"
#include "session/video_track.hpp"

namespace velmar::session {

// Runs `capture::run` on the blocking pool and writes every access unit it
// queues into `track`; ends when the capture loop has ended.
boost::asio::awaitable<void> stream_video(std::shared_ptr<VideoTrack> track,
                                          std::uint8_t payload_type, capture::Flag stop,
                                          capture::Selection selected_monitor,
                                          std::shared_ptr<input::Area> area);

// The same with the capture loop given (tests put a fake producer).
using CaptureLoop = std::function<Result<void>(capture::FrameSender, capture::Flag, capture::Flag,
                                               capture::Selection, std::shared_ptr<input::Area>)>;
boost::asio::awaitable<void> stream_video_with(CaptureLoop capture_loop,
                                               std::shared_ptr<VideoTrack> track,
                                               std::uint8_t payload_type, capture::Flag stop,
                                               capture::Selection selected_monitor,
                                               std::shared_ptr<input::Area> area);

}  // namespace velmar::session
