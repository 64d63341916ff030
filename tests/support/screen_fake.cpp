/*
 * Monitors, still images and stream events come from fields the test sets on FakeScreen, and calls
 * count themselves in that screen's counters; each stream hands out a FakeStream and a FakeSource
 * that hold a reference to the same screen, so the screen must outlive them.
 */
#include "support/screen_fake.hpp"

namespace velmar::test {

namespace {

class FakeStream : public platform::FrameStream {
  public:
    explicit FakeStream(FakeScreen& s) : screen_(s) {}
    Result<void> start() override {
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

class FakeSource : public platform::FrameSource {
  public:
    explicit FakeSource(FakeScreen& s) : screen_(s) {}
    platform::StreamEvent wait(std::chrono::nanoseconds) override {
        // The count before this wait is passed on: the first wait gives on_wait 0. The timeout is
        // not used.
        auto call = screen_.waits++;
        if (!screen_.on_wait) return platform::stream_event::Disconnected{};
        return screen_.on_wait(call);
    }
    std::optional<platform::Frame> try_take() override {
        // Frames come out in queue order; nullopt once the queue is empty.
        if (screen_.queued.empty()) return std::nullopt;
        platform::Frame f = std::move(screen_.queued.front());
        screen_.queued.pop_front();
        return f;
    }

  private:
    FakeScreen& screen_;
};

}  // namespace

platform::Monitor FakeScreen::monitor(std::int32_t x, std::int32_t y, std::uint32_t width,
                                      std::uint32_t height, bool primary, std::uint32_t scale) {
    platform::Monitor m;
    m.x = x;
    m.y = y;
    m.width = width;
    m.height = height;
    m.primary = primary;
    // Pixel values are points times scale: a 1440 × 900 monitor at (-1440, 0) with scale 2 has
    // pixel origin (-2880, 0) and 2880 × 1800 pixels.
    m.pixel_x = x * std::int32_t(scale);
    m.pixel_y = y * std::int32_t(scale);
    m.pixel_width = width * scale;
    m.pixel_height = height * scale;
    return m;
}

platform::Frame FakeScreen::solid(std::uint32_t width, std::uint32_t height, std::uint8_t r,
                                  std::uint8_t g, std::uint8_t b) {
    // Four bytes per pixel in R, G, B, A order; a 2 × 1 picture is eight bytes.
    platform::Frame f{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < f.rgba.size(); i += 4) {
        f.rgba[i] = r;
        f.rgba[i + 1] = g;
        f.rgba[i + 2] = b;
        f.rgba[i + 3] = 255;
    }
    return f;
}

Result<std::vector<platform::Monitor>> FakeScreen::monitors() {
    if (monitors_error) return *monitors_error;
    return monitor_list;
}

Result<platform::Frame> FakeScreen::capture(const platform::Monitor& m) {
    // Counted before on_capture runs, so captures that fail are counted too.
    ++captures;
    if (on_capture) return on_capture(m);
    return solid(m.pixel_width, m.pixel_height, 128, 128, 128);
}

Result<platform::StreamHandle> FakeScreen::stream(const platform::Monitor&) {
    // A stream error leaves streams_made unchanged.
    if (stream_error) return Error(*stream_error);
    ++streams_made;
    platform::StreamHandle h;
    h.stream = std::make_unique<FakeStream>(*this);
    h.frames = std::make_unique<FakeSource>(*this);
    return h;
}

}  // namespace velmar::test
