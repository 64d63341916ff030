#pragma once
// A screen for tests: monitors, images and stream events come from the test.

#include <deque>
#include <functional>

#include "platform/screen.hpp"

namespace velmar::test {

class FakeScreen : public platform::Screen {
  public:
    // A monitor at (x, y) in points, `scale` pixels per point.
    static platform::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t width,
                                     std::uint32_t height, bool primary, std::uint32_t scale = 1);
    // A picture of one colour (alpha 255).
    static platform::Frame solid(std::uint32_t width, std::uint32_t height, std::uint8_t r,
                                 std::uint8_t g, std::uint8_t b);

    // --- what the test sets up -------------------------------------------
    std::vector<platform::Monitor> monitor_list;
    std::optional<Error> monitors_error;
    // One image; by default a grey picture of the monitor's pixel size.
    std::function<Result<platform::Frame>(const platform::Monitor&)> on_capture;
    // nullopt: streams can be made; otherwise the error text of the library.
    std::optional<std::string> stream_error;
    bool start_fails = false;
    // Each wait of a stream asks this (with the count of waits so far);
    // Disconnected when unset.
    std::function<platform::StreamEvent(std::size_t call)> on_wait;
    // Frames already queued behind the one that a wait hands out.
    std::deque<platform::Frame> queued;
    bool access = true;

    // --- what the test reads ----------------------------------------------
    std::size_t captures = 0;
    std::size_t streams_made = 0;
    std::size_t streams_started = 0;
    std::size_t streams_stopped = 0;
    std::size_t waits = 0;

    Result<std::vector<platform::Monitor>> monitors() override;
    Result<platform::Frame> capture(const platform::Monitor& monitor) override;
    Result<platform::StreamHandle> stream(const platform::Monitor& monitor) override;
    bool capture_access() override { return access; }
    bool input_access() override { return access; }
};

}  // namespace velmar::test
