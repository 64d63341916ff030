/*
 * Measures the capture pipeline on the first monitor and returns one report line. The line starts
 * with the monitor's size and permissions, then gives the average of ten full captures and the
 * time of one prepare pass on the last capture. It ends with the average time and size of thirty
 * encodes of that picture, converted to I420. Any error from placing the monitor, capturing,
 * opening the encoder or encoding ends the run with that error.
 */
#include "capture/bench.hpp"

#include <chrono>
#include <cstdio>

#include "capture/capture.hpp"
#include "capture/coder.hpp"
#include "capture/convert.hpp"

namespace velmar::capture {

namespace {

using Ms = std::chrono::duration<double, std::milli>;

// Formats with one decimal, e.g. 12.345 gives "12.3".
std::string fixed1(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

std::string n(std::uint64_t v) { return std::to_string(v); }

}  // namespace

Result<std::string> bench() {
    auto screen = platform::x11_screen();
    // Index 0 is the first monitor in list order: primary first, then by position.
    auto placed = monitor_at(*screen, 0);
    if (!placed) return std::move(placed).error();
    const bool screen_ok = screen->capture_access();
    const bool input_ok = screen->input_access();
    std::string text = "BENCH ekran " + n(placed->width) + "x" + n(placed->height) +
                       " nokta, izin: ekran=" + (screen_ok ? "true" : "false") +
                       " girdi=" + (input_ok ? "true" : "false") + ":";

    platform::Frame image;
    Ms total{0};
    for (int i = 0; i < 10; ++i) {
        auto t = std::chrono::steady_clock::now();
        auto f = screen->capture(placed->monitor);
        total += std::chrono::steady_clock::now() - t;
        if (!f) return std::move(f).error();
        image = std::move(*f);
    }
    text += " tek kare " + fixed1(total.count() / 10) + " ms (" + n(image.width) + "x" +
            n(image.height) + " piksel) |";

    std::vector<std::uint8_t> scratch;
    auto t = std::chrono::steady_clock::now();
    // The report's sizes show prepare's output next to the raw capture size.
    PictureView pic = prepare(image.rgba.data(), image.width, image.height, placed->width, scratch);
    Ms halving = std::chrono::steady_clock::now() - t;
    text += " küçültme " + fixed1(halving.count()) + " ms -> " + n(pic.width) + "x" +
            n(pic.height) + " |";

    // A private copy is used because the loop changes its bytes.
    std::vector<std::uint8_t> copy(pic.rgba, pic.rgba + std::size_t(pic.width) * pic.height * 4);
    std::vector<std::uint8_t> yuv(i420_size(pic.width, pic.height));
    auto enc = Encoder::create(pic.width, pic.height);
    if (!enc) return std::move(enc).error().with_context("H.264 kodlayıcı açılamadı");

    Ms encoding{0};
    std::uint64_t bytes = 0;
    std::vector<std::uint8_t> out, kept;
    for (int j = 0; j < 30; ++j) {
        // Each round adds 7*j to every 4096th byte, cumulatively: round 1 adds 7, and round 2 adds
        // 14 more (21 in all), so every frame differs from the last.
        for (std::size_t i = 0; i < copy.size(); i += 4096) copy[i] = std::uint8_t(copy[i] + 7 * j);
        rgba_to_i420(copy.data(), pic.width, pic.height, yuv.data());
        auto t0 = std::chrono::steady_clock::now();
        auto r = (*enc)->encode(yuv.data(), out);
        // kept holds the output of the last successful encode, and its size is summed; the timed
        // span includes this copy.
        if (r) kept.assign(out.begin(), out.end());
        encoding += std::chrono::steady_clock::now() - t0;
        if (!r) return std::move(r).error();
        bytes += kept.size();
    }
    text += " H.264 " + fixed1(encoding.count() / 30) + " ms/kare (değişen içerik), ort. " +
            n(bytes / 30) + " bayt/kare";
    return text;
}

}  // namespace velmar::capture
