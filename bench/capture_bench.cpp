// Capture pipeline costs: RGBA to I420 beside libyuv, HiDPI halving, and one
// H.264 encode of changing content.

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <random>
#include <vector>

#include "capture/coder.hpp"
#include "capture/convert.hpp"

namespace {

using namespace velmar::capture;

// Fills w*h*4 bytes from a fixed-seed Mersenne Twister, so every run and every benchmark converts
// the same pixels; 1920x1080 gives 8,294,400 bytes. The size_t cast keeps the product out of
// 32-bit arithmetic.
std::vector<std::uint8_t> random_rgba(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    std::mt19937 rng(42);
    for (auto& b : px) b = std::uint8_t(rng());
    return px;
}

// Frame size for every benchmark here except the halving one, which uses its own 2880x1800.
constexpr std::uint32_t W = 1920, H = 1080;

void BM_RgbaToI420(benchmark::State& state) {
    auto px = random_rgba(W, H);
    // Sized once by i420_size outside the loop, so the timed part is the conversion alone, with no
    // allocation.
    std::vector<std::uint8_t> out(i420_size(W, H));
    for (auto _ : state) {
        rgba_to_i420(px.data(), W, H, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // The label carries the name rgba_to_i420_kind reports, so this timing can be matched to one
    // of the per-form runs below.
    state.SetLabel(rgba_to_i420_kind());
}
BENCHMARK(BM_RgbaToI420)->Unit(benchmark::kMillisecond);

// Each vector form on its own, where this processor has it.
void BM_RgbaToI420As(benchmark::State& state, const char* kind) {
    auto px = random_rgba(W, H);
    std::vector<std::uint8_t> out(i420_size(W, H));
    // One untimed call doubles as the availability test: a false return means this form cannot run
    // here, and the run is marked skipped instead of timing nothing.
    if (!rgba_to_i420_as(kind, px.data(), W, H, out.data())) {
        state.SkipWithError("not available on this processor");
        return;
    }
    for (auto _ : state) {
        rgba_to_i420_as(kind, px.data(), W, H, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
// BENCHMARK_CAPTURE passes the string as kind and appends the second argument to the name, giving
// BM_RgbaToI420As/avx512 and so on.
BENCHMARK_CAPTURE(BM_RgbaToI420As, avx512, "avx512")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RgbaToI420As, avx2, "avx2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RgbaToI420As, sse2, "sse2")->Unit(benchmark::kMillisecond);

void BM_RgbaToI420Scalar(benchmark::State& state) {
    auto px = random_rgba(W, H);
    std::vector<std::uint8_t> out(i420_size(W, H));
    for (auto _ : state) {
        rgba_to_i420_scalar(px.data(), W, H, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RgbaToI420Scalar)->Unit(benchmark::kMillisecond);

// libyuv names formats by their 32-bit word: bytes R,G,B,A in memory are "ABGR".
void BM_LibyuvABGRToI420(benchmark::State& state) {
    auto px = random_rgba(W, H);
    std::vector<std::uint8_t> out(i420_size(W, H));
    std::uint8_t* y = out.data();
    // One buffer holds all three planes: Y is W*H bytes, then U and V are (W/2)*(H/2) each; for
    // 1920x1080, U starts at 2,073,600 and V at 2,592,000.
    std::uint8_t* u = y + W * H;
    std::uint8_t* v = u + (W / 2) * (H / 2);
    for (auto _ : state) {
        // Strides are 4 bytes per pixel for the input, one per pixel for Y and half the width for
        // each chroma plane; libyuv takes int, hence the casts.
        libyuv::ABGRToI420(px.data(), int(W * 4), y, int(W), u, int(W / 2), v, int(W / 2), int(W),
                           int(H));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LibyuvABGRToI420)->Unit(benchmark::kMillisecond);

void BM_PrepareHalving2880x1800(benchmark::State& state) {
    auto px = random_rgba(2880, 1800);
    // Kept outside the loop so whatever prepare stores in it carries over between iterations.
    std::vector<std::uint8_t> scratch;
    for (auto _ : state) {
        PictureView v = prepare(px.data(), 2880, 1800, 1440, scratch);
        benchmark::DoNotOptimize(v.rgba);
    }
}
BENCHMARK(BM_PrepareHalving2880x1800)->Unit(benchmark::kMillisecond);

// One encode per iteration of a picture that changes a little every time,
// as a screen does.
void BM_OpenH264Encode1920x1080(benchmark::State& state) {
    auto px = random_rgba(W, H);
    // Smooth content: random noise would be far costlier than a desktop.
    for (std::uint32_t y = 0; y < H; ++y) {
        for (std::uint32_t x = 0; x < W; ++x) {
            std::uint8_t* p = px.data() + (std::size_t(y) * W + x) * 4;
            // A gradient on R, G and B with alpha left random, wrapping at 256: at x=1919, R is
            // 1919/8 = 239.
            p[0] = std::uint8_t(x / 8);
            p[1] = std::uint8_t(y / 5);
            p[2] = std::uint8_t((x + y) / 16);
        }
    }
    std::vector<std::uint8_t> yuv(i420_size(W, H)), au;
    // Creation can fail; the benchmark is then skipped with the error's text.
    auto enc = Encoder::create(W, H);
    if (!enc) {
        state.SkipWithError(enc.error().text().c_str());
        return;
    }
    std::uint64_t bytes = 0;
    int j = 0;
    for (auto _ : state) {
        // Changing and converting the picture run untimed, so the time covers the encode only.
        state.PauseTiming();
        // 8,294,400 / 4096 gives 2025 touched bytes per frame, all red bytes because 4096 is a
        // multiple of 4; j keeps counting across frames, so the added amount shifts every time.
        for (std::size_t i = 0; i < px.size(); i += 4096)
            px[i] = std::uint8_t(px[i] + 7 * (j++ & 31));
        rgba_to_i420(px.data(), W, H, yuv.data());
        state.ResumeTiming();
        if (!(*enc)->encode(yuv.data(), au)) {
            state.SkipWithError("encode failed");
            return;
        }
        bytes += au.size();
    }
    // kAvgIterations divides the byte total by the iteration count, giving the average size of one
    // encoded frame.
    state.counters["bytes/frame"] =
        benchmark::Counter(double(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenH264Encode1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace
