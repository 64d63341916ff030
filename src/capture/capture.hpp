#pragma once
// The selected monitor as H.264: the monitor list and the capture loop.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "capture/frame_queue.hpp"
#include "platform/screen.hpp"
#include "input/area.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace velmar::capture {

using Flag = std::shared_ptr<std::atomic<bool>>;
using Selection = std::shared_ptr<std::atomic<std::size_t>>;

// What `monitors` reports per monitor.
struct MonitorSummary {
    std::uint32_t width = 0;  // points
    std::uint32_t height = 0;
    bool primary = false;
    bool operator==(const MonitorSummary&) const = default;
};

// A monitor's placement in global display points.
struct Placement {
    platform::Monitor monitor;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The monitors, primary first, then by x, then by y (stable). An empty list
// is the error "ekran bulunamadı".
Result<std::vector<platform::Monitor>> list(platform::Screen& screen);
Result<std::vector<platform::Monitor>> list();

// The monitor at `index`, or the first one when the index is out of range.
Result<Placement> monitor_at(platform::Screen& screen, std::size_t index);
Result<Placement> monitor_at(std::size_t index);

// Width, height and primary flag of each monitor in list order; empty when
// the list cannot be read. Blocks briefly (an X11 round trip).
std::vector<MonitorSummary> monitors(platform::Screen& screen);
std::vector<MonitorSummary> monitors();

// What the capture loop runs on; tests put a fake screen and a manual clock.
struct Env {
    std::shared_ptr<platform::Screen> screen;
    const Clock* clock = &system_clock();
    // Sleeps for the given time (the real one: std::this_thread::sleep_for).
    std::function<void(std::chrono::nanoseconds)> sleep;
};

// The default environment: the X11 screen and the real clock.
Env default_env();

// The capture loop. Blocks (run it on a blocking worker) until `stop` is
// set (success) or an error ends it. Streams the monitor chosen by
// `selected_monitor` into `frame_tx` at up to 30 frames per second, writes
// its rectangle into `area` at every (re)start, and takes `keyframe_wanted`
// to force IDR frames. `frame_tx` is dropped when it returns, which ends the
// receiving side.
Result<void> run(FrameSender frame_tx, Flag stop, Flag keyframe_wanted, Selection selected_monitor,
                 std::shared_ptr<input::Area> area);
Result<void> run(FrameSender frame_tx, Flag stop, Flag keyframe_wanted, Selection selected_monitor,
                 std::shared_ptr<input::Area> area, const Env& env);

}  // namespace velmar::capture
