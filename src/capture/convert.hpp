#pragma once
// Picture preparation before encoding: halving of high-density frames, crop
// to even sizes, and RGBA to I420.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmar::capture {

// A picture of tightly packed RGBA.
struct PictureView {
    const std::uint8_t* rgba = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Makes width and height even for the encoder. A frame at least about twice
// as wide as the monitor in points (width >= 2 * points_width - 2, with
// points_width != 0) is halved into `scratch` (each byte the truncated mean
// of its 2x2 block, to even sizes); otherwise an odd-sized frame is cropped
// into `scratch`; an even-sized one is returned as it is, without a copy.
PictureView prepare(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                    std::uint32_t points_width, std::vector<std::uint8_t>& scratch);

// Size of an I420 picture: the Y plane, then U and V of ceil(w/2) x ceil(h/2).
inline std::size_t i420_size(std::uint32_t width, std::uint32_t height) {
    std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    return std::size_t(width) * height + 2 * cw * ch;
}

// RGBA (alpha ignored) to I420 into `out` (i420_size bytes), BT.601 limited
// range with exact integer arithmetic:
//   Y = ((66R + 129G + 25B) >> 8) + 16
//   per 2x2 block, averages a = (p00 + p01 + p10 + p11 + 2) >> 2, then
//   U = ((-38R - 74G + 112B) >> 8) + 128,  V = ((112R - 94G - 18B) >> 8) + 128
// (>> rounds towards minus infinity). The encoder only ever sees even sizes;
// for odd sizes the missing pixels of an edge block repeat the last
// column/row. Uses AVX-512BW, AVX2 or SSE2 where the processor has them; the
// bytes are those of the scalar form.
void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* out);

// The plain reference form.
void rgba_to_i420_scalar(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                         std::uint8_t* out);

// Which form rgba_to_i420 uses here: "avx512", "avx2", "sse2" or "scalar".
const char* rgba_to_i420_kind();

// Converts with the named form; false (nothing written) when this processor
// does not have it. For tests that hold every form to the scalar one.
bool rgba_to_i420_as(std::string_view kind, const std::uint8_t* rgba, std::uint32_t width,
                     std::uint32_t height, std::uint8_t* out);

}  // namespace velmar::capture
