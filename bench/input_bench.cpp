// Input injection through the XTest poster on a private Xvfb: typing one
// 2000-character "txt", and the time from an "mm" given to input::apply
// until XQueryPointer on another connection shows the move (p50/p99).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "input/apply.hpp"
#include "input/state.hpp"
#include "platform/event_poster.hpp"
#include "support/xvfb.hpp"
#include "util/utf8.hpp"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xlib.h>

namespace {

using namespace velmar;
using input::InputMsg;

// The whole 1920x1080 screen as the monitor apply maps coordinates into.
constexpr input::Rect kMonitor{0, 0, 1920, 1080};

// One Xvfb server with the poster input::apply uses, and a second connection, probe, used only to
// read the pointer back.
struct Desktop {
    test::Xvfb server{"1920x1080x24"};
    std::optional<test::DisplayEnv> env;
    std::shared_ptr<platform::EventPoster> poster;
    Display* probe = nullptr;

    Desktop() {
        // An empty display name means the server did not start; poster and probe then stay null
        // and ready() is false.
        if (server.display().empty()) return;
        env.emplace(server.display());
        if (auto p = platform::open_x11_event_poster()) poster = std::move(*p);
        probe = XOpenDisplay(server.display().c_str());
        // Installed even when opening failed, so apply uses exactly this desktop's poster or none.
        input::use_poster(poster);
    }
    ~Desktop() {
        // Every connection closes before the server goes.
        input::use_poster(nullptr);
        // The poster is released after it is uninstalled, then the probe closes, all before the
        // server member is destroyed.
        poster.reset();
        if (probe) XCloseDisplay(probe);
    }
    bool ready() const { return poster && probe; }
};

Desktop& desktop() {
    // A function-local static: one server for both benchmarks, started on first use.
    static Desktop d;
    return d;
}

// 2000 characters of Turkish prose with line breaks.
std::string text_2000() {
    const std::string line = "Merhaba dünya, çığlık öğüş İzmir ÇĞÖŞÜ 0123456789!\n";
    std::string out;
    while (utf8::count_scalars(out) + utf8::count_scalars(line) <= 2000) out += line;
    out += utf8::truncate_scalars(line, 2000 - utf8::count_scalars(out));
    return out;
}

void BM_Type2000Characters(benchmark::State& state) {
    auto& d = desktop();
    if (!d.ready()) return state.SkipWithError("Xvfb did not start");
    const InputMsg msg{InputMsg::Text{text_2000()}};
    for (auto _ : state) input::apply(msg, kMonitor);
    state.SetLabel(std::to_string(utf8::count_scalars(std::get<InputMsg::Text>(msg.value).text)) +
                   " characters");
}
// Five iterations on wall-clock time, since the work happens in the X server and not in this
// thread's CPU time.
BENCHMARK(BM_Type2000Characters)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_MoveLatency(benchmark::State& state) {
    auto& d = desktop();
    if (!d.ready()) return state.SkipWithError("Xvfb did not start");
    std::vector<double> micros;
    int i = 0;
    for (auto _ : state) {
        // Alternating between 0.25 and 0.75 makes every move land somewhere other than the current
        // pointer position.
        const double x = (i++ % 2) ? 0.25 : 0.75;
        // The expected pixel: 0.25 * 1919 = 479.75 rounds to 480, and 0.75 * 1919 = 1439.25 rounds
        // to 1439.
        const int want = int(std::lround(x * (kMonitor.width - 1)));
        const auto start = std::chrono::steady_clock::now();
        input::apply({InputMsg::MouseMove{x, 0.5}}, kMonitor);
        // Busy-polls the other connection until the root x matches, with no timeout.
        for (;;) {
            Window r, c;
            int rx = 0, ry = 0, wx, wy;
            unsigned mask;
            XQueryPointer(d.probe, DefaultRootWindow(d.probe), &r, &c, &rx, &ry, &wx, &wy, &mask);
            if (rx == want) break;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    // Picks the sorted sample at index q*(n-1), truncated; with 2000 samples p99 is index 1979 and
    // p50 is index 999.
    auto at = [&](double q) { return micros[std::size_t(q * double(micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}
BENCHMARK(BM_MoveLatency)->Iterations(2000)->UseRealTime();

}  // namespace
