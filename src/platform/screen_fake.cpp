/*
 * A scriptable Screen: the FakeScreen's public fields (monitor_list, monitors_error, on_capture,
 * stream_error, start_fails, on_wait, queued) decide what each call returns, and its counters
 * record how many captures, waits, streams made, started and stopped there were. Every FakeStream
 * and FakeSource it hands out holds a reference to the same FakeScreen, so all streams share one
 * frame queue and one set of counters, and the FakeScreen must outlive them.
 */
#include "platform/screen_fake.hpp"

namespace velmar::platform {

namespace {

class FakeStream : public FrameStream {
  public:
    explicit FakeStream(FakeScreen& s) : screen_(s) {}
    Result<void> start() override {
        // A failed start is not counted in streams_started.
        if (screen_.start_fails) return Error("başlatılamadı");
        ++screen_.streams_started;
        return success();
    }
    Result<void> stop() override {
        ++screen_.streams_stopped;
        return success();
    }

  private:
    FakeScreen& screen_;
};

class FakeSource : public FrameSource {
  public:
    explicit FakeSource(FakeScreen& s) : screen_(s) {}
    StreamEvent wait(std::chrono::nanoseconds) override {
        // The post-increment hands on_wait the number of earlier waits (0 for the first), so a
        // script can answer call by call; without on_wait every wait is Disconnected at once and
        // the timeout is ignored.
        auto call = screen_.waits++;
        if (!screen_.on_wait) return stream_event::Disconnected{};
        return screen_.on_wait(call);
    }
    // Takes from the front of the queue that every source of this screen shares.
    std::optional<Frame> try_take() override {
        if (screen_.queued.empty()) return std::nullopt;
        Frame f = std::move(screen_.queued.front());
        screen_.queued.pop_front();
        return f;
    }

  private:
    FakeScreen& screen_;
};

}  // namespace

// Pixel geometry is point geometry times `scale`: x 1440, width 1440 at scale 2 give pixel_x 2880
// and pixel_width 2880.
Monitor FakeScreen::monitor(std::int32_t x, std::int32_t y, std::uint32_t width,
                            std::uint32_t height, bool primary, std::uint32_t scale) {
    Monitor m;
    m.x = x;
    m.y = y;
    m.width = width;
    m.height = height;
    m.primary = primary;
    m.pixel_x = x * std::int32_t(scale);
    m.pixel_y = y * std::int32_t(scale);
    m.pixel_width = width * scale;
    m.pixel_height = height * scale;
    return m;
}

Frame FakeScreen::solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                        std::uint8_t b) {
    // The size is computed in size_t; a 2x1 frame gets 8 bytes, each pixel r,g,b,255.
    Frame f{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
        f.rgba[i] = r;
        f.rgba[i + 1] = g;
        f.rgba[i + 2] = b;
        f.rgba[i + 3] = 255;
    }
    return f;
}

Result<std::vector<Monitor>> FakeScreen::monitors() {
    // A set monitors_error wins over monitor_list.
    if (monitors_error) return *monitors_error;
    return monitor_list;
}

Result<Frame> FakeScreen::capture(const Monitor& m) {
    ++captures;
    if (on_capture) return on_capture(m);
    // Without on_capture the image is mid-grey, sized to the monitor's pixels.
    return solid(m.pixel_width, m.pixel_height, 128, 128, 128);
}

Result<StreamHandle> FakeScreen::stream(const Monitor&) {
    // Checked before counting, so streams_made counts only handles actually returned.
    if (stream_error) return Error(*stream_error);
    ++streams_made;
    StreamHandle h;
    h.stream = std::make_unique<FakeStream>(*this);
    h.frames = std::make_unique<FakeSource>(*this);
    return h;
}

}  // namespace velmar::platform
