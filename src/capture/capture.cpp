/*
 * Captures the selected monitor and sends encoded frames until the stop flag is set. Each pass of
 * the outer loop places the monitor named by selected_monitor, publishes its rectangle to the
 * input area and requests a keyframe. It then uses the platform's stream when possible and
 * otherwise grabs single frames; either mode ends when the selection changes or stop is set. Both
 * modes pass pictures through prepare and the Coder, with at most one encode per 1/30 s. The
 * monitor helpers sort primary first, then by position; their overloads without a screen use the
 * X11 screen.
 */
#include "capture/capture.hpp"

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>

#include "capture/coder.hpp"
#include "capture/convert.hpp"
#include "log/log.hpp"

namespace velmar::capture {

using namespace std::chrono_literals;

namespace {

// 1/30 s: the shortest time from one encoded frame to the next.
constexpr std::chrono::nanoseconds FRAME_INTERVAL{33'333'333};
// Longest wait for a streamed frame before the screen counts as still.
constexpr std::chrono::nanoseconds STREAM_WAIT = 100ms;
// Interval for repeating the last picture while nothing arrives.
constexpr std::chrono::nanoseconds STILL_RESEND = 1s;

std::string n(std::uint64_t v) { return std::to_string(v); }

}  // namespace

Result<std::vector<platform::Monitor>> list(platform::Screen& screen) {
    auto all = screen.monitors();
    if (!all) return std::move(all).error();
    auto& ms = *all;
    if (ms.empty()) return Error("ekran bulunamadı");
    // Sort key: primary first (false sorts before true), then x, then y. Unknown values count as
    // 0, and the stable sort keeps the platform's order among ties.
    auto key = [](const platform::Monitor& m) {
        return std::make_tuple(!m.primary.value_or(false), m.x.value_or(0), m.y.value_or(0));
    };
    std::stable_sort(
        ms.begin(), ms.end(),
        [&](const platform::Monitor& a, const platform::Monitor& b) { return key(a) < key(b); });
    return std::move(ms);
}

Result<std::vector<platform::Monitor>> list() { return list(*platform::x11_screen()); }

Result<Placement> monitor_at(platform::Screen& screen, std::size_t index) {
    auto ms = list(screen);
    if (!ms) return std::move(ms).error();
    // An index past the end falls back to the first monitor instead of failing, so a stale
    // selection still captures something.
    const platform::Monitor& m = index < ms->size() ? (*ms)[index] : ms->front();
    // A monitor missing any of position or size cannot be placed and is an error.
    if (!m.x || !m.y || !m.width || !m.height) return Error("ekranın konumu okunamadı");
    return Placement{m, *m.x, *m.y, *m.width, *m.height};
}

Result<Placement> monitor_at(std::size_t index) {
    return monitor_at(*platform::x11_screen(), index);
}

std::vector<MonitorSummary> monitors(platform::Screen& screen) {
    std::vector<MonitorSummary> out;
    auto ms = list(screen);
    // A failed listing gives an empty summary list, not an error.
    if (!ms) return out;
    for (const auto& m : *ms)
        out.push_back({m.width.value_or(0), m.height.value_or(0), m.primary.value_or(false)});
    return out;
}

std::vector<MonitorSummary> monitors() { return monitors(*platform::x11_screen()); }

Env default_env() {
    Env env;
    env.screen = platform::x11_screen();
    env.clock = &system_clock();
    env.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
    return env;
}

Result<void> run(FrameSender frame_tx, Flag stop, Flag keyframe_wanted, Selection selected_monitor,
                 std::shared_ptr<input::Area> area) {
    return run(std::move(frame_tx), std::move(stop), std::move(keyframe_wanted),
               std::move(selected_monitor), std::move(area), default_env());
}

Result<void> run(FrameSender frame_tx, Flag stop, Flag keyframe_wanted, Selection selected_monitor,
                 std::shared_ptr<input::Area> area, const Env& env) {
    // Held in a local so that the queue closes as soon as the loop returns.
    const FrameSender tx = std::move(frame_tx);
    platform::Screen& screen = *env.screen;
    const Clock& clock = *env.clock;
    // Without a sleep function in the environment, the thread really sleeps.
    auto sleep =
        env.sleep ? env.sleep : [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
    // Sleeps the rest of the frame interval counted from since: a grab and encode taking 12 ms
    // sleeps about 21.3 ms, and one taking 40 ms does not sleep.
    auto pause_rest = [&](Clock::time_point since) {
        auto elapsed = clock.now() - since;
        if (elapsed <= FRAME_INTERVAL) sleep(FRAME_INTERVAL - elapsed);
    };
    // Stream mode paces from the instants the pictures arrive: the stream
    // already spaces its grabs, so timing from the end of the previous
    // encode would add the encode time to every interval.
    auto pace_from = [&](Clock::time_point previous) {
        const auto arrived = clock.now();
        // Example: previous at 0 ms and a picture at 10 ms sleeps 23.3 ms and returns 33.3 ms; a
        // picture at 50 ms does not sleep and returns 50 ms.
        if (arrived - previous >= FRAME_INTERVAL) return arrived;
        sleep(FRAME_INTERVAL - (arrived - previous));
        return previous + FRAME_INTERVAL;
    };

    if (!screen.capture_access()) {
        log::write("UYARI: Ekran Kaydı izni yok; operatör yalnız masaüstü arka planını görür");
    }
    auto coder_r = Coder::create(clock);
    if (!coder_r) return std::move(coder_r).error();
    Coder& coder = *coder_r;
    std::vector<std::uint8_t> scratch;

    auto encode = [&](const platform::Frame& f, std::uint32_t points_width,
                      Clock::time_point captured) -> Result<void> {
        PictureView pic = prepare(f.rgba.data(), f.width, f.height, points_width, scratch);
        if (auto r = coder.load(pic.rgba, pic.width, pic.height); !r) return r;
        return coder.send(tx, *keyframe_wanted, captured);
    };

    while (!stop->load()) {
        // The index is read once per placement; still_here compares later reads against it to
        // notice a switch.
        const std::size_t idx = selected_monitor->load();
        auto placed = monitor_at(screen, idx);
        if (!placed) return std::move(placed).error();
        const Placement& mon = *placed;
        area->set({mon.x, mon.y, mon.width, mon.height});
        // Every placement, including a switch to another monitor, sets the keyframe request.
        keyframe_wanted->store(true);
        log::write("Yakalanan ekran: " + n(idx + 1) + " (" + n(mon.width) + "x" + n(mon.height) +
                   " nokta)");
        auto still_here = [&] { return !stop->load() && selected_monitor->load() == idx; };

        auto handle = screen.stream(mon.monitor);
        if (!handle) {
            log::write("Görüntü akışı kullanılamıyor (" + handle.error().text() +
                       "); tek kare yakalama kullanılıyor");
        } else if (!handle->stream->start()) {
            log::write("Görüntü akışı başlatılamadı; tek kare yakalama kullanılıyor");
            // The stream parts are released before falling back to single frames for this monitor.
            handle->frames.reset();
            handle->stream.reset();
        } else {
            log::write("Ekran yakalama: görüntü akışı");
            // Starting a second back lets the first picture pass pacing without a sleep, and lets
            // the first timeout already resend.
            auto send_time = clock.now() - 1s;
            while (still_here()) {
                auto event = handle->frames->wait(STREAM_WAIT);
                if (auto* frame = std::get_if<platform::Frame>(&event)) {
                    // Only the newest of the frames that piled up is worth encoding.
                    while (auto newer = handle->frames->try_take()) {
                        handle->frames->give_back(std::move(*frame));
                        *frame = std::move(*newer);
                    }
                    // The capture instant is taken after draining and before the pacing sleep.
                    const auto captured = clock.now();
                    send_time = pace_from(send_time);
                    if (auto r = encode(*frame, mon.width, captured); !r) return r;
                    // The frame buffer goes back to the stream after encoding, for reuse.
                    handle->frames->give_back(std::move(*frame));
                } else if (std::holds_alternative<platform::stream_event::Timeout>(event)) {
                    // A still screen: repeat the last picture once a second, or
                    // at once when the viewer needs a keyframe.
                    if (clock.now() - send_time >= STILL_RESEND || keyframe_wanted->load()) {
                        if (auto r = coder.send(tx, *keyframe_wanted); !r) return r;
                        send_time = clock.now();
                    }
                } else {
                    log::write("Görüntü akışı durdu; tek kare yakalamaya geçiliyor");
                    break;
                }
            }
            (void)handle->stream->stop();
            handle->frames.reset();
            handle->stream.reset();
            if (!still_here()) continue;
        }

        while (still_here()) {
            const auto t0 = clock.now();
            auto frame = screen.capture(mon.monitor);
            // A failed grab ends the whole run with context added.
            if (!frame) return std::move(frame).error().with_context("ekran yakalanamadı");
            if (auto r = encode(*frame, mon.width, t0); !r) return r;
            // The frame is handed back to the screen after encoding, then the rest of the interval
            // is slept.
            screen.give_back(std::move(*frame));
            pause_rest(t0);
        }
    }
    return success();
}

}  // namespace velmar::capture
