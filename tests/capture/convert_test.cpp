/*
 * Checks the RGBA-to-I420 converter and the prepare step that readies captured frames. Each
 * converter form ("scalar", "sse2", "avx2", "avx512") is run through rgba_to_i420_as, and any form
 * for which that call returns false is skipped. The scalar form is the reference for the vector
 * forms and for the default rgba_to_i420. The I420 cases pin luma per pixel and chroma per 2x2
 * block to exact integer results, so a rounding difference in any form fails. The prepare cases
 * cover halving, cropping to even sizes and passing the input buffer through untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "capture/convert.hpp"

namespace velmar::capture {
namespace {

// Packs four RGB pixels into RGBA bytes with alpha 0, in the order top-left, top-right,
// bottom-left, bottom-right, which is how a 2x2 picture reads row-major.
std::vector<std::uint8_t> block(std::initializer_list<std::array<std::uint8_t, 3>> px) {
    std::vector<std::uint8_t> out;
    for (auto& p : px) out.insert(out.end(), {p[0], p[1], p[2], 0});
    return out;
}

// Expected bytes for one 2x2 picture: four luma values in pixel order, then the block's single U
// and V.
struct I420Case {
    const char* name;
    std::vector<std::uint8_t> rgba;  // one 2x2 block, row-major
    std::array<std::uint8_t, 4> y;
    std::uint8_t u, v;
};

// Expectations follow Y = ((66R + 129G + 25B) >> 8) + 16 per pixel, with U and V taken from the
// rounded block mean. For red, 66*255 = 16830, >> 8 gives 65, plus 16 is 81; U = (-38*255 >> 8) +
// 128 = -38 + 128 = 90, because the shift floors. The mixed case's block means are
// (10+250+0+255+2)>>2 = 129, (200+5+0+255+2)>>2 = 115 and (30+90+0+255+2)>>2 = 94.
TEST(RgbaToI420, ExactIntegerFormula) {
    const std::vector<I420Case> cases = {
        {"black", block({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), {16, 16, 16, 16}, 128, 128},
        {"white",
         block({{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}}),
         {235, 235, 235, 235},
         128,
         128},
        {"red",
         block({{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}}),
         {81, 81, 81, 81},
         90,
         239},
        {"blue",
         block({{0, 0, 255}, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}}),
         {40, 40, 40, 40},
         239,
         110},
        // Block mean (1+1+0+0+2)>>2 = 1; -38>>8 rounds down to -1.
        {"mean rounds, shift floors",
         block({{1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}}),
         {16, 16, 16, 16},
         127,
         128},
        // (1+2)>>2 = 0.
        {"single one rounds away",
         block({{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}),
         {16, 16, 16, 16},
         128,
         128},
        // Alpha is ignored; luma of each pixel on its own.
        {"mixed",
         {10, 200, 30, 255, 250, 5, 90, 0, 0, 0, 0, 17, 255, 255, 255, 99},
         {std::uint8_t(((66 * 10 + 129 * 200 + 25 * 30) >> 8) + 16),
          std::uint8_t(((66 * 250 + 129 * 5 + 25 * 90) >> 8) + 16), 16, 235},
         std::uint8_t(((-38 * 129 - 74 * 115 + 112 * 94) >> 8) + 128),
         std::uint8_t(((112 * 129 - 94 * 115 - 18 * 94) >> 8) + 128)},
    };
    for (const auto& c : cases) {
        for (const char* kind : {"scalar", "sse2", "avx2", "avx512"}) {
            // The checks below read Y from bytes 0 to 3, U from byte 4 and V from byte 5 of the
            // 2x2 output.
            std::vector<std::uint8_t> out(i420_size(2, 2));
            if (!rgba_to_i420_as(kind, c.rgba.data(), 2, 2, out.data())) continue;
            SCOPED_TRACE(std::string(c.name) + " " + kind);
            EXPECT_EQ(out[0], c.y[0]);
            EXPECT_EQ(out[1], c.y[1]);
            EXPECT_EQ(out[2], c.y[2]);
            EXPECT_EQ(out[3], c.y[3]);
            EXPECT_EQ(out[4], c.u);
            EXPECT_EQ(out[5], c.v);
        }
    }
}

// 130 = 2*64 + 2 = 4*32 + 2, so each vector width runs only full steps and leaves a two-pixel
// tail. Each block below is repeated 65 times across both rows.
TEST(RgbaToI420, ExactIntegerFormulaAcrossVectorWidths) {
    // The cases above tiled across a picture wide enough for every vector
    // loop (64 and 32 pixel steps) plus a scalar tail.
    const std::uint32_t w = 130, h = 2;
    // For the green block the mean is (255+255+254+255+2)>>2 = 255, so U = (-74*255 >> 8) + 128;
    // -18870 >> 8 floors to -74, giving 54.
    const std::vector<std::pair<std::vector<std::uint8_t>, const char*>> blocks = {
        {block({{1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}}), "mean rounds, shift floors"},
        {block({{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), "single one rounds away"},
        {{10, 200, 30, 255, 250, 5, 90, 0, 0, 0, 0, 17, 255, 255, 255, 99}, "mixed"},
        {block({{0, 255, 0}, {0, 255, 0}, {0, 254, 0}, {0, 255, 0}}), "green, most negative U"},
        {block({{0, 0, 255}, {0, 0, 255}, {0, 0, 255}, {0, 0, 254}}), "blue, V rounds down"},
    };
    for (const auto& [b, name] : blocks) {
        std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
        for (std::uint32_t x = 0; x < w; x += 2) {
            for (std::uint32_t y = 0; y < 2; ++y) {
                // Copies block row y (8 bytes, two pixels), which starts at byte y*8, into picture
                // row y at column x.
                std::memcpy(&px[(std::size_t(y) * w + x) * 4], &b[y * 8], 8);
            }
        }
        // The scalar result for the lone block is what every tiled position must reproduce.
        std::vector<std::uint8_t> small(i420_size(2, 2));
        rgba_to_i420_scalar(b.data(), 2, 2, small.data());
        for (const char* kind : {"scalar", "sse2", "avx2", "avx512"}) {
            // Prefilling with 0x55 makes a byte that a form leaves unwritten show up as a
            // mismatch, unless the expected value is 0x55 itself.
            std::vector<std::uint8_t> out(i420_size(w, h), 0x55);
            if (!rgba_to_i420_as(kind, px.data(), w, h, out.data())) continue;
            SCOPED_TRACE(std::string(name) + " " + kind);
            // Luma alternates between the block's two columns along each row. Since h is 2, the U
            // plane starts at 2w and the V plane at 2w + w/2, with one entry per block.
            for (std::uint32_t x = 0; x < w; ++x) {
                ASSERT_EQ(out[x], small[x % 2]) << "row 0, x " << x;
                ASSERT_EQ(out[w + x], small[2 + x % 2]) << "row 1, x " << x;
            }
            for (std::uint32_t bx = 0; bx < w / 2; ++bx) {
                ASSERT_EQ(out[2 * w + bx], small[4]) << "U " << bx;
                ASSERT_EQ(out[2 * w + w / 2 + bx], small[5]) << "V " << bx;
            }
        }
    }
}

TEST(RgbaToI420, VectorFormsMatchScalarOnRandomPictures) {
    std::mt19937 rng(20240611);
    int compared = 0;
    // Widths sit on each side of 16, 32 and 64 and include odd and large odd sizes, and heights
    // include odd ones, so vector loops and their tails all meet the scalar result.
    for (std::uint32_t w :
         {1u, 2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 34u, 63u, 64u, 65u, 66u, 97u, 1280u, 1921u}) {
        for (std::uint32_t h : {1u, 2u, 3u, 4u, 5u, 17u}) {
            std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
            for (auto& b : px) b = std::uint8_t(rng());
            // want and got get different fills, so a byte left unwritten by either form almost
            // surely shows as a mismatch.
            std::vector<std::uint8_t> want(i420_size(w, h), 0xAA);
            rgba_to_i420_scalar(px.data(), w, h, want.data());
            for (const char* kind : {"sse2", "avx2", "avx512", "default"}) {
                std::vector<std::uint8_t> got(want.size(), 0x55);
                // The default goes through rgba_to_i420, whichever form it picks, and is never
                // skipped.
                if (std::string(kind) == "default") {
                    rgba_to_i420(px.data(), w, h, got.data());
                } else if (!rgba_to_i420_as(kind, px.data(), w, h, got.data())) {
                    continue;
                }
                ASSERT_EQ(got, want) << kind << " " << w << "x" << h;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0);
}

// One prepare input and its expected outcome: the output size, and whether the view points at the
// input buffer rather than at scratch.
struct PrepareCase {
    std::uint32_t width, height, points_width;
    std::uint32_t out_width, out_height;
    bool same_buffer;
};

TEST(Prepare, HalvingCropOrUnchanged) {
    // The expectations trace one rule. With a nonzero points width and a width of at least
    // 2*points - 2, the frame is halved; otherwise it is kept. Width and height then round down to
    // even. Only an even, unhalved frame is passed through without a copy. For 2878 against 1440,
    // 2878 >= 2878, so it halves to 1439 and rounds down to 1438; 2876 falls below and stays as it
    // is.
    const std::vector<PrepareCase> cases = {
        {2880, 1800, 1440, 1440, 900, false},   // HiDPI halved
        {2878, 1800, 1440, 1438, 900, false},   // 2878 >= 2*1440-2: still halved, to even
        {2876, 1800, 1440, 2876, 1800, true},   // just below: used as it is
        {1919, 1079, 1920, 1918, 1078, false},  // odd: cropped
        {1920, 1080, 1920, 1920, 1080, true},   // even: unchanged, no copy
        {1920, 1080, 0, 1920, 1080, true},      // unknown points width: no halving
        {2, 2, 1, 0, 0, false},                 // halving a tiny frame rounds down to nothing
        {6, 6, 3, 2, 2, false},                 // 3x3 halves round down to even
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " points " +
                     std::to_string(c.points_width));
        std::vector<std::uint8_t> px(std::size_t(c.width) * c.height * 4, 9);
        std::vector<std::uint8_t> scratch;
        PictureView v = prepare(px.data(), c.width, c.height, c.points_width, scratch);
        EXPECT_EQ(v.width, c.out_width);
        EXPECT_EQ(v.height, c.out_height);
        EXPECT_EQ(v.rgba == px.data(), c.same_buffer);
        // A copy must land in scratch, sized exactly width*height*4 bytes; for the 2x2 case that
        // is zero bytes.
        if (!c.same_buffer) {
            EXPECT_EQ(v.rgba, scratch.data());
            EXPECT_EQ(scratch.size(), std::size_t(c.out_width) * c.out_height * 4);
        }
    }
}

// Each output byte, alpha included, must be the four source bytes summed and divided by 4 with the
// remainder dropped, unlike the rounded mean used for I420 chroma. Here 10 against 5 points halves
// to 5x2, and the 5 rounds down to 4.
TEST(Prepare, HalvingTakesTruncatedMeanOfEveryByte) {
    // 10x4 frame of a monitor 5 points wide: output 4x2 (5 rounded down to even).
    const std::uint32_t w = 10, h = 4;
    std::vector<std::uint8_t> px(w * h * 4);
    std::mt19937 rng(7);
    for (auto& b : px) b = std::uint8_t(rng());
    std::vector<std::uint8_t> scratch;
    PictureView v = prepare(px.data(), w, h, 5, scratch);
    ASSERT_EQ(v.width, 4u);
    ASSERT_EQ(v.height, 2u);
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            for (int c = 0; c < 4; ++c) {
                auto at = [&](std::uint32_t xx, std::uint32_t yy) {
                    return px[(yy * w + xx) * 4 + c];
                };
                int want = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                            at(2 * x + 1, 2 * y + 1)) /
                           4;
                EXPECT_EQ(v.rgba[(y * 4 + x) * 4 + c], want) << x << "," << y << " byte " << c;
            }
        }
    }
    // Wide enough to take the vector path, against the same rule.
    const std::uint32_t W = 70, H = 6;
    // 70 >= 2*35 - 2, so the frame halves to 35x3 and rounds to 34x2, wide enough for the vector
    // path. The scratch buffer from the first call is reused.
    std::vector<std::uint8_t> big(W * H * 4);
    for (auto& b : big) b = std::uint8_t(rng());
    PictureView bv = prepare(big.data(), W, H, 35, scratch);
    ASSERT_EQ(bv.width, 34u);
    ASSERT_EQ(bv.height, 2u);
    for (std::uint32_t y = 0; y < bv.height; ++y) {
        for (std::uint32_t x = 0; x < bv.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                auto at = [&](std::uint32_t xx, std::uint32_t yy) {
                    return big[(yy * W + xx) * 4 + c];
                };
                int want = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                            at(2 * x + 1, 2 * y + 1)) /
                           4;
                ASSERT_EQ(bv.rgba[(y * bv.width + x) * 4 + c], want) << x << "," << y;
            }
        }
    }
}

// Width 5 against 100 points is not halved, so only cropping applies: 5x3 becomes 4x2. Each
// 16-byte output row must equal the first 16 bytes of the 20-byte source row, whose bytes hold
// their index mod 256.
TEST(Prepare, CropKeepsTheTopLeftPixels) {
    const std::uint32_t w = 5, h = 3;
    std::vector<std::uint8_t> px(w * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i);
    std::vector<std::uint8_t> scratch;
    PictureView v = prepare(px.data(), w, h, 100, scratch);
    ASSERT_EQ(v.width, 4u);
    ASSERT_EQ(v.height, 2u);
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(v.rgba[y * 16 + i], px[y * 20 + i]);
    }
}

}  // namespace
}  // namespace velmar::capture
