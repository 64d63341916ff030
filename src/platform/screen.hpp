#pragma once
// The screen-capture library as the capture module uses it: monitors, one
// image of a monitor, and a frame stream that delivers a monitor's picture
// whenever it changed (and once when it starts).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace velmar::platform {

// Tightly packed 8-bit RGBA, rows top to bottom, width * height * 4 bytes.
struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// One monitor. Position and size are in global display points (pixels
// divided by the desktop's scale factor); each may be unreadable.
struct Monitor {
    std::optional<std::int32_t> x, y;
    std::optional<std::uint32_t> width, height;
    std::optional<bool> primary;
    // Where the monitor lies on the screen, in pixels: what gets captured.
    std::int32_t pixel_x = 0;
    std::int32_t pixel_y = 0;
    std::uint32_t pixel_width = 0;
    std::uint32_t pixel_height = 0;
};

namespace stream_event {
struct Timeout {};
struct Disconnected {};
}  // namespace stream_event
using StreamEvent = std::variant<Frame, stream_event::Timeout, stream_event::Disconnected>;

// Receiving end of a frame stream's queue.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // Waits up to `timeout` for the next frame; Disconnected once the
    // stream's side has ended and nothing is queued.
    virtual StreamEvent wait(std::chrono::nanoseconds timeout) = 0;
    // Takes a queued frame without waiting.
    virtual std::optional<Frame> try_take() = 0;
    // Hands a used frame's memory back for a later picture, so that a
    // stream does not allocate (and fault in) megabytes 30 times a second.
    virtual void give_back(Frame&&) {}
};

// The stream itself: started once, stopped once (dropping it stops it too).
class FrameStream {
  public:
    virtual ~FrameStream() = default;
    virtual Result<void> start() = 0;
    virtual Result<void> stop() = 0;
};

struct StreamHandle {
    std::unique_ptr<FrameStream> stream;
    std::unique_ptr<FrameSource> frames;
};

class Screen {
  public:
    virtual ~Screen() = default;
    // The library's monitors, in its own order.
    virtual Result<std::vector<Monitor>> monitors() = 0;
    // One image of a monitor.
    virtual Result<Frame> capture(const Monitor& monitor) = 0;
    // Hands an image from `capture` back once it has been used, so that the
    // next one can be filled into its memory. Optional.
    virtual void give_back(Frame&& frame) { (void)frame; }
    // A frame stream for a monitor (not yet started).
    virtual Result<StreamHandle> stream(const Monitor& monitor) = 0;
    // Whether screen capture sees the whole desktop (the Screen Recording
    // permission elsewhere).
    virtual bool capture_access() = 0;
    // Whether synthetic input reaches the desktop (the accessibility
    // permission elsewhere).
    virtual bool input_access() = 0;
};

// The X11 screen of $DISPLAY. Safe to use from any thread: each call opens
// its own display connection, and each stream owns one on its own thread.
std::shared_ptr<Screen> x11_screen();

// Desktop scale factor: GDK_SCALE when set (whole number >= 1), else the
// Xft.dpi resource / 96, else 1.
double scale_factor(const char* gdk_scale, const char* xft_dpi);

}  // namespace velmar::platform
