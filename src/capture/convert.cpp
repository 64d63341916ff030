// GCC 12's AVX-512 intrinsics fill unused lanes from _mm512_undefined_*(),
// which it then reports as uninitialised once inlined (fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "capture/convert.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Gates the SIMD conversion kernels and their CPU checks; on other targets every RGBA to I420
// conversion is scalar.
#define VELMAR_X86 1
#endif

namespace velmar::capture {

namespace {

// ---- halving and cropping -------------------------------------------------

void halve_rows(const std::uint8_t* src, std::uint32_t width, std::uint32_t out_w,
                std::uint32_t out_h, std::uint8_t* dst) {
    // A 2x2 box filter over all four channels, alpha included, with truncating division. It reads
    // rows 2y and 2y+1 and columns 2x and 2x+1 of the source, so out_w and out_h must be at most
    // half the source size.
    const std::size_t stride = std::size_t(width) * 4;
    for (std::uint32_t y = 0; y < out_h; ++y) {
        const std::uint8_t* r0 = src + std::size_t(2 * y) * stride;
        const std::uint8_t* r1 = r0 + stride;
        std::uint8_t* o = dst + std::size_t(y) * out_w * 4;
        std::uint32_t x = 0;
#ifdef __SSE2__
        // Four output pixels (eight source pixels per row) per step.
        const __m128i zero = _mm_setzero_si128();
        // The vector and scalar paths give identical bytes: both sum four values of at most 255
        // (at most 1020, fitting 16 bits) and divide by 4 with truncation.
        for (; x + 4 <= out_w; x += 4) {
            const std::uint8_t* a = r0 + std::size_t(x) * 8;
            const std::uint8_t* b = r1 + std::size_t(x) * 8;
            __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
            __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16));
            __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
            __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
            // Per 16-bit lane: pixels (0,1), (2,3), (4,5), (6,7), rows summed.
            __m128i s01 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
            __m128i s23 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
            __m128i s45 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
            __m128i s67 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
            // Pairing low and high halves adds horizontal neighbours: s01 holds pixel 0 in its low
            // 64 bits and pixel 1 in its high 64, so q0 holds output pixels 0 and 1.
            __m128i q0 = _mm_add_epi16(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
            __m128i q1 = _mm_add_epi16(_mm_unpacklo_epi64(s45, s67), _mm_unpackhi_epi64(s45, s67));
            __m128i r = _mm_packus_epi16(_mm_srli_epi16(q0, 2), _mm_srli_epi16(q1, 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + std::size_t(x) * 4), r);
        }
#endif
        // Remaining output pixels of the row, or all of them without SSE2.
        for (; x < out_w; ++x) {
            for (int c = 0; c < 4; ++c) {
                std::size_t i = std::size_t(x) * 8 + c;
                o[std::size_t(x) * 4 + c] =
                    std::uint8_t((r0[i] + r0[i + 4] + r1[i] + r1[i + 4]) / 4);
            }
        }
    }
}

// ---- RGBA to I420 ---------------------------------------------------------

inline std::uint8_t luma(const std::uint8_t* p) {
    // Fixed-point luma with 8 fractional bits: white gives 66*255 + 129*255 + 25*255 = 56100, >> 8
    // = 219, + 16 = 235, and black gives 16.
    return std::uint8_t(((66 * p[0] + 129 * p[1] + 25 * p[2]) >> 8) + 16);
}

// Pointers to the three planes of one I420 buffer and the chroma width cw, which is also the
// chroma row stride.
struct Planes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    std::uint32_t cw;
};

Planes planes(std::uint8_t* out, std::uint32_t width, std::uint32_t height) {
    // Chroma sides round up, so an odd size still gets a chroma sample for its last column or row:
    // 5x3 gives cw 3 and ch 2, U at byte 15 and V at 15 + 6 = 21.
    std::uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::uint8_t* u = out + std::size_t(width) * height;
    return {out, u, u + std::size_t(cw) * ch, cw};
}

// Scalar conversion of block row `by`, columns from `x0` (even) to the end.
void scalar_blocks(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                   const Planes& pl, std::uint32_t by, std::uint32_t x0) {
    const std::uint32_t ya = 2 * by;
    // For an odd height the last block row has only one source row. Clamping yb to it makes chroma
    // average that row with itself and writes its luma once. Example: height 5, block row 2 uses
    // row 4 twice.
    const std::uint32_t yb = std::min(ya + 1, height - 1);
    const std::uint8_t* r0 = rgba + std::size_t(ya) * width * 4;
    const std::uint8_t* r1 = rgba + std::size_t(yb) * width * 4;
    for (std::uint32_t x = x0; x < width; ++x) {
        pl.y[std::size_t(ya) * width + x] = luma(r0 + std::size_t(x) * 4);
        if (yb != ya) pl.y[std::size_t(yb) * width + x] = luma(r1 + std::size_t(x) * 4);
    }
    // x0 must be even so chroma block x0/2 starts exactly at column x0, where the kernel stopped.
    for (std::uint32_t bx = x0 / 2; bx < pl.cw; ++bx) {
        const std::uint32_t xa = 2 * bx;
        // Same clamp for an odd width: the last block averages its single column with itself.
        const std::uint32_t xb = std::min(xa + 1, width - 1);
        int avg[3];
        for (int c = 0; c < 3; ++c) {
            // The +2 rounds the 2x2 mean to nearest, the same rounding the vector kernels use.
            avg[c] = (r0[xa * 4 + c] + r0[xb * 4 + c] + r1[xa * 4 + c] + r1[xb * 4 + c] + 2) >> 2;
        }
        const std::size_t ci = std::size_t(by) * pl.cw + bx;
        // Shifting a negative sum right is arithmetic in C++20, giving the floor; the vector paths
        // shift the same way. U and V stay between -112 + 128 = 16 and 111 + 128 = 239 for any
        // mean, so the cast never wraps.
        pl.u[ci] = std::uint8_t(((-38 * avg[0] - 74 * avg[1] + 112 * avg[2]) >> 8) + 128);
        pl.v[ci] = std::uint8_t(((112 * avg[0] - 94 * avg[1] - 18 * avg[2]) >> 8) + 128);
    }
}

// A vector kernel converts two full rows over `n` pixels (a multiple of its
// step) and returns how many it did.
using Kernel = std::uint32_t (*)(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0,
                                 std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v,
                                 std::uint32_t n);

void convert_with(Kernel kernel, const std::uint8_t* rgba, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* out) {
    const Planes pl = planes(out, width, height);
    // height / 2 counts block rows with two real source rows; with an odd height the last block
    // row is left entirely to scalar_blocks, and `done` stays 0 without a kernel.
    const std::uint32_t full_pairs = height / 2;
    for (std::uint32_t by = 0; by < (height + 1) / 2; ++by) {
        std::uint32_t done = 0;
        // Example with AVX2 at width 1930: the kernel does 1920 pixels (60 steps of 32), and
        // scalar_blocks does columns 1920 to 1929 and chroma blocks 960 to 964.
        if (kernel && by < full_pairs) {
            const std::uint8_t* r0 = rgba + std::size_t(2 * by) * width * 4;
            done = kernel(r0, r0 + std::size_t(width) * 4, pl.y + std::size_t(2 * by) * width,
                          pl.y + std::size_t(2 * by + 1) * width, pl.u + std::size_t(by) * pl.cw,
                          pl.v + std::size_t(by) * pl.cw, width & ~1u);
        }
        scalar_blocks(rgba, width, height, pl, by, done);
    }
}

#ifdef VELMAR_X86

// SSE2: 16 pixels of two rows per step.
__attribute__((target("sse2"))) inline void split_sse2(__m128i a, __m128i b, __m128i& r, __m128i& g,
                                                       __m128i& bl) {
    // Each 32-bit pixel holds R in its low byte, then G, then B. Masking and shifting isolates one
    // channel per dword. Packing the 4 pixels of a with the 4 of b into 16-bit lanes cannot
    // saturate, because every value is at most 255.
    const __m128i ff = _mm_set1_epi32(0xff);
    r = _mm_packs_epi32(_mm_and_si128(a, ff), _mm_and_si128(b, ff));
    g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8), ff),
                        _mm_and_si128(_mm_srli_epi32(b, 8), ff));
    bl = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 16), ff),
                         _mm_and_si128(_mm_srli_epi32(b, 16), ff));
}

__attribute__((target("sse2"))) inline __m128i luma_sse2(__m128i r, __m128i g, __m128i b) {
    // The sum stays below 65536, so 16-bit wrap-around products add up exactly.
    __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(66)),
                                            _mm_mullo_epi16(g, _mm_set1_epi16(129))),
                              _mm_mullo_epi16(b, _mm_set1_epi16(25)));
    return _mm_add_epi16(_mm_srli_epi16(s, 8), _mm_set1_epi16(16));
}

// Rounded 2x2 means of one channel: rows summed per pixel, then pairs.
__attribute__((target("sse2"))) inline __m128i mean_sse2(__m128i top, __m128i bottom) {
    // madd by ones adds neighbouring 16-bit lanes, so each 32-bit result is the four-value sum of
    // one 2x2 block (at most 1020); +2 then >> 2 matches the scalar rounding.
    __m128i pairs = _mm_madd_epi16(_mm_add_epi16(top, bottom), _mm_set1_epi16(1));
    return _mm_srai_epi32(_mm_add_epi32(pairs, _mm_set1_epi32(2)), 2);
}

// Chroma from 16-bit means; every partial result fits in int16.
__attribute__((target("sse2"))) inline __m128i chroma_sse2(__m128i r, __m128i g, __m128i b,
                                                           short kr, short kg, short kb) {
    __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(kr)),
                                            _mm_mullo_epi16(g, _mm_set1_epi16(kg))),
                              _mm_mullo_epi16(b, _mm_set1_epi16(kb)));
    // Arithmetic shift floors negative sums like the scalar code; the result after +128 lies
    // between 16 and 239, so the later unsigned pack does not clip.
    return _mm_add_epi16(_mm_srai_epi16(s, 8), _mm_set1_epi16(128));
}

__attribute__((target("sse2"))) std::uint32_t kernel_sse2(const std::uint8_t* r0,
                                                          const std::uint8_t* r1, std::uint8_t* y0,
                                                          std::uint8_t* y1, std::uint8_t* u,
                                                          std::uint8_t* v, std::uint32_t n) {
    std::uint32_t x = 0;
    // Only whole 16-pixel steps; the returned count tells convert_with where scalar code
    // continues.
    for (; x + 16 <= n; x += 16) {
        __m128i R[2][2], G[2][2], B[2][2];  // [row][half of 8 pixels]
        const std::uint8_t* rows[2] = {r0 + std::size_t(x) * 4, r1 + std::size_t(x) * 4};
        std::uint8_t* ys[2] = {y0 + x, y1 + x};
        for (int row = 0; row < 2; ++row) {
            const __m128i* p = reinterpret_cast<const __m128i*>(rows[row]);
            for (int h = 0; h < 2; ++h) {
                split_sse2(_mm_loadu_si128(p + 2 * h), _mm_loadu_si128(p + 2 * h + 1), R[row][h],
                           G[row][h], B[row][h]);
            }
            __m128i l0 = luma_sse2(R[row][0], G[row][0], B[row][0]);
            __m128i l1 = luma_sse2(R[row][1], G[row][1], B[row][1]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ys[row]), _mm_packus_epi16(l0, l1));
        }
        // Means are at most 255, so packing them to 16 bits is exact; mr then holds the 8 chroma
        // blocks of these 16 pixels in order.
        __m128i mr = _mm_packs_epi32(mean_sse2(R[0][0], R[1][0]), mean_sse2(R[0][1], R[1][1]));
        __m128i mg = _mm_packs_epi32(mean_sse2(G[0][0], G[1][0]), mean_sse2(G[0][1], G[1][1]));
        __m128i mb = _mm_packs_epi32(mean_sse2(B[0][0], B[1][0]), mean_sse2(B[0][1], B[1][1]));
        __m128i cu = chroma_sse2(mr, mg, mb, -38, -74, 112);
        __m128i cv = chroma_sse2(mr, mg, mb, 112, -94, -18);
        // The unsigned pack puts the 8 U bytes in the low half and the 8 V bytes in the high half;
        // the V store first moves the high half down.
        __m128i uv = _mm_packus_epi16(cu, cv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_unpackhi_epi64(uv, uv));
    }
    return x;
}

// AVX2: 32 pixels of two rows per step, straight from packed RGBA without
// separating the channels.
//
// Luma: the pixel bytes biased by -128 become signed, so vpmaddubsw can take
// the unsigned weights 66, 129, 25, 0 (129 does not fit a signed byte); each
// pair (66R'+129G', 25B') stays within int16. Their sum is S - 28160 where
// S = 66R + 129G + 25B; adding 32256 modulo 2^16 gives S + 4096 < 65536,
// whose high byte is Y.
//
// Chroma: a byte shuffle puts each channel of horizontal pixel pairs side by
// side, vpmaddubsw by ones sums the pairs, the rows are added, and
// vpmulhrsw by 2^13 is exactly (s + 2) >> 2. The means go back to bytes and
// vpmaddubsw takes the chroma weights (all fit a signed byte; no partial sum
// leaves int16); vphaddw completes the sums and an arithmetic shift of the
// high byte gives ((...) >> 8), +128 by flipping the top bit.
__attribute__((target("avx2"))) inline __m256i load8(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) std::uint32_t kernel_avx2(const std::uint8_t* r0,
                                                          const std::uint8_t* r1, std::uint8_t* y0,
                                                          std::uint8_t* y1, std::uint8_t* u,
                                                          std::uint8_t* v, std::uint32_t n) {
    // The 0x80 byte serves twice: XOR makes pixel bytes signed for the luma products, and XOR on
    // the packed chroma adds 128 modulo 256.
    const __m256i bias8 = _mm256_set1_epi8(char(0x80));
    const __m256i ywt = _mm256_set1_epi32(0x00198142);  // 66, 129, 25, 0
    const __m256i ybias = _mm256_set1_epi8(126);
    // Within each 16-byte lane of four pixels, this brings each channel of pixels 0 and 1 (and of
    // 2 and 3) side by side, so a byte-pair add by ones sums one channel of a horizontal pair.
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                           4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    const __m256i quarter = _mm256_set1_epi16(1 << 13);
    const __m256i uwt = _mm256_set1_epi32(0x0070B6DA);  // -38, -74, 112, 0
    const __m256i vwt = _mm256_set1_epi32(0x00EEA270);  // 112, -94, -18, 0
    const __m256i yorder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Per lane after the packs: U words of blocks 0,4,8,12 (lane 0) and
    // 2,6,10,14 (lane 1) hold two blocks each; put them in block order.
    const __m256i corder = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0,
                                            1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    std::uint32_t x = 0;
    const std::uint8_t* a = r0;
    const std::uint8_t* b = r1;
    // a and b advance 128 bytes, the 32 RGBA pixels of one step; a leftover of fewer than 32
    // pixels is returned to the caller undone.
    for (; x + 32 <= n; x += 32, a += 128, b += 128) {
        __m256i ly0[2], ly1[2], cm[2];
        for (int h = 0; h < 2; ++h) {
            // 16 pixels of each row: 8 per vector, 4 per lane.
            __m256i a0 = load8(a + 64 * h), a1 = load8(a + 64 * h + 32);
            __m256i b0 = load8(b + 64 * h), b1 = load8(b + 64 * h + 32);
            // Each pixel vector feeds both luma and chroma; held in a register,
            // it is not loaded twice (GCC would fold one use into a memory operand).
            __asm__("" : "+x"(a0), "+x"(a1), "+x"(b0), "+x"(b1));
            // Per pixel, the products sum to S - 28160 in one 32-bit lane. That value lies between
            // -28160 and 27940, so it packs to 16 bits exactly.
            ly0[h] = _mm256_packs_epi32(
                _mm256_madd_epi16(_mm256_maddubs_epi16(ywt, _mm256_xor_si256(a0, bias8)), ones16),
                _mm256_madd_epi16(_mm256_maddubs_epi16(ywt, _mm256_xor_si256(a1, bias8)), ones16));
            ly1[h] = _mm256_packs_epi32(
                _mm256_madd_epi16(_mm256_maddubs_epi16(ywt, _mm256_xor_si256(b0, bias8)), ones16),
                _mm256_madd_epi16(_mm256_maddubs_epi16(ywt, _mm256_xor_si256(b1, bias8)), ones16));
            __m256i s0 =
                _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a0, pairs), ones8),
                                 _mm256_maddubs_epi16(_mm256_shuffle_epi8(b0, pairs), ones8));
            __m256i s1 =
                _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a1, pairs), ones8),
                                 _mm256_maddubs_epi16(_mm256_shuffle_epi8(b1, pairs), ones8));
            // The means are packed back to unsigned bytes because the chroma products take them as
            // the unsigned operand; each 32-bit group is then the R, G, B, A means of one 2x2
            // block.
            cm[h] = _mm256_packus_epi16(_mm256_mulhrs_epi16(s0, quarter),
                                        _mm256_mulhrs_epi16(s1, quarter));
        }
        // 28160 is 110*256, so the arithmetic shift gives (S >> 8) - 110, between -110 and 109.
        // That packs to signed bytes without clipping, and adding 126 byte-wise yields (S >> 8) +
        // 16. White: 219 - 110 = 109, + 126 = 235.
        __m256i ya = _mm256_add_epi8(
            _mm256_packs_epi16(_mm256_srai_epi16(ly0[0], 8), _mm256_srai_epi16(ly0[1], 8)), ybias);
        __m256i yb = _mm256_add_epi8(
            _mm256_packs_epi16(_mm256_srai_epi16(ly1[0], 8), _mm256_srai_epi16(ly1[1], 8)), ybias);
        // The in-lane packs leave four-pixel groups in lane-interleaved order; the dword permute
        // puts them back into pixel order before the 32-byte store.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x),
                            _mm256_permutevar8x32_epi32(ya, yorder));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x),
                            _mm256_permutevar8x32_epi32(yb, yorder));
        __m256i cu =
            _mm256_packs_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(cm[0], uwt), ones16),
                               _mm256_madd_epi16(_mm256_maddubs_epi16(cm[1], uwt), ones16));
        __m256i cv =
            _mm256_packs_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(cm[0], vwt), ones16),
                               _mm256_madd_epi16(_mm256_maddubs_epi16(cm[1], vwt), ones16));
        // Each chroma sum shifted right by 8 lies between -112 and 111, so the signed byte pack is
        // exact and the XOR then adds 128.
        __m256i uv = _mm256_xor_si256(
            _mm256_packs_epi16(_mm256_srai_epi16(cu, 8), _mm256_srai_epi16(cv, 8)), bias8);
        // Lanes: [U 0,1,4,5,8,9,12,13 | V same] and [U 2,3,6,7,... | V ...].
        uv = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(uv, 0xD8), corder);
        // After the permute and shuffle, the low 16 bytes are U and the high 16 bytes V for the 16
        // chroma blocks of this step, in block order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
    }
    return x;
}

// AVX-512BW: the AVX2 steps on 64 pixels of two rows, four lanes per
// vector; the orders are restored with one cross-lane permute each. The
// rest of a row (fewer than 64 pixels) goes to the AVX2 form.
__attribute__((target("avx512f,avx512bw"))) std::uint32_t kernel_avx512(
    const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0, std::uint8_t* y1,
    std::uint8_t* u, std::uint8_t* v, std::uint32_t n) {
    const __m512i bias8 = _mm512_set1_epi8(char(0x80));
    const __m512i ywt = _mm512_set1_epi32(0x00198142);
    const __m512i ybias = _mm512_set1_epi8(126);
    const __m512i pairs =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    const __m512i ones8 = _mm512_set1_epi8(1);
    const __m512i ones16 = _mm512_set1_epi16(1);
    const __m512i quarter = _mm512_set1_epi16(1 << 13);
    const __m512i uwt = _mm512_set1_epi32(0x0070B6DA);
    const __m512i vwt = _mm512_set1_epi32(0x00EEA270);
    // Luma: lane k, dword j holds pixels 16j + 4k .. +3.
    const __m512i yorder = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    // Chroma: lane k, word i holds U of blocks 2(k + 4i), +1; words 4..7 the V.
    alignas(64) static const std::uint16_t corder_words[32] = {
        0, 8,  16, 24, 1, 9,  17, 25, 2, 10, 18, 26, 3, 11, 19, 27,
        4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31};
    const __m512i corder = _mm512_load_si512(corder_words);
    std::uint32_t x = 0;
    const std::uint8_t* a = r0;
    const std::uint8_t* b = r1;
    // Same arithmetic as kernel_avx2, on 64 pixels (256 bytes per row) per step; only the final
    // orderings differ.
    for (; x + 64 <= n; x += 64, a += 256, b += 256) {
        __m512i ly0[2], ly1[2], cm[2];
        for (int h = 0; h < 2; ++h) {
            __m512i a0 = _mm512_loadu_si512(a + 128 * h), a1 = _mm512_loadu_si512(a + 128 * h + 64);
            __m512i b0 = _mm512_loadu_si512(b + 128 * h), b1 = _mm512_loadu_si512(b + 128 * h + 64);
            __asm__("" : "+v"(a0), "+v"(a1), "+v"(b0), "+v"(b1));
            ly0[h] = _mm512_packs_epi32(
                _mm512_madd_epi16(_mm512_maddubs_epi16(ywt, _mm512_xor_si512(a0, bias8)), ones16),
                _mm512_madd_epi16(_mm512_maddubs_epi16(ywt, _mm512_xor_si512(a1, bias8)), ones16));
            ly1[h] = _mm512_packs_epi32(
                _mm512_madd_epi16(_mm512_maddubs_epi16(ywt, _mm512_xor_si512(b0, bias8)), ones16),
                _mm512_madd_epi16(_mm512_maddubs_epi16(ywt, _mm512_xor_si512(b1, bias8)), ones16));
            __m512i s0 =
                _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_shuffle_epi8(a0, pairs), ones8),
                                 _mm512_maddubs_epi16(_mm512_shuffle_epi8(b0, pairs), ones8));
            __m512i s1 =
                _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_shuffle_epi8(a1, pairs), ones8),
                                 _mm512_maddubs_epi16(_mm512_shuffle_epi8(b1, pairs), ones8));
            cm[h] = _mm512_packus_epi16(_mm512_mulhrs_epi16(s0, quarter),
                                        _mm512_mulhrs_epi16(s1, quarter));
        }
        __m512i ya = _mm512_add_epi8(
            _mm512_packs_epi16(_mm512_srai_epi16(ly0[0], 8), _mm512_srai_epi16(ly0[1], 8)), ybias);
        __m512i yb = _mm512_add_epi8(
            _mm512_packs_epi16(_mm512_srai_epi16(ly1[0], 8), _mm512_srai_epi16(ly1[1], 8)), ybias);
        // With four lanes the packs spread each run of 16 pixels across all four lanes; one
        // cross-lane dword permute gathers each run back in order.
        _mm512_storeu_si512(y0 + x, _mm512_permutexvar_epi32(yorder, ya));
        _mm512_storeu_si512(y1 + x, _mm512_permutexvar_epi32(yorder, yb));
        __m512i cu =
            _mm512_packs_epi32(_mm512_madd_epi16(_mm512_maddubs_epi16(cm[0], uwt), ones16),
                               _mm512_madd_epi16(_mm512_maddubs_epi16(cm[1], uwt), ones16));
        __m512i cv =
            _mm512_packs_epi32(_mm512_madd_epi16(_mm512_maddubs_epi16(cm[0], vwt), ones16),
                               _mm512_madd_epi16(_mm512_maddubs_epi16(cm[1], vwt), ones16));
        __m512i uv = _mm512_xor_si512(
            _mm512_packs_epi16(_mm512_srai_epi16(cu, 8), _mm512_srai_epi16(cv, 8)), bias8);
        // One 16-bit permute both restores block order and separates U (low 32 bytes) from V (high
        // 32 bytes).
        uv = _mm512_permutexvar_epi16(corder, uv);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + x / 2), _mm512_castsi512_si256(uv));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + x / 2),
                            _mm512_extracti64x4_epi64(uv, 1));
    }
    // The AVX2 kernel takes the rest and handles a multiple of 32. Example n = 1928: 1920 here and
    // 0 from AVX2, so 1920 is returned and the last 8 pixels go scalar.
    return x + kernel_avx2(r0 + std::size_t(x) * 4, r1 + std::size_t(x) * 4, y0 + x, y1 + x,
                           u + x / 2, v + x / 2, n - x);
}

// Widest supported kernel first; nullptr leaves every row to the scalar path.
Kernel pick_kernel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return kernel_avx512;
    if (__builtin_cpu_supports("avx2")) return kernel_avx2;
    if (__builtin_cpu_supports("sse2")) return kernel_sse2;
    return nullptr;
}
#else
Kernel pick_kernel() { return nullptr; }
#endif

Kernel kernel() {
    // A function-local static is initialized once, even with concurrent first calls, so CPU
    // detection runs a single time.
    static const Kernel k = pick_kernel();
    return k;
}

}  // namespace

// Returns a view of an even-sized picture that points either at rgba itself or into scratch, so it
// is valid only while both stay unchanged.
PictureView prepare(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                    std::uint32_t points_width, std::vector<std::uint8_t>& scratch) {
    // Halves when the pixel width is about twice the point width, with 2 pixels of slack and
    // 64-bit sums against overflow; points_width 0 never halves. Example: 3840x2160 pixels at 1920
    // points gives 1920x1080.
    if (points_width != 0 && std::uint64_t(width) + 2 >= 2 * std::uint64_t(points_width)) {
        // Halving then rounds each side down to even: 3838 pixels wide at 1920 points gives 1919,
        // then 1918.
        const std::uint32_t w = (width / 2) & ~1u, h = (height / 2) & ~1u;
        scratch.resize(std::size_t(w) * h * 4);
        halve_rows(rgba, width, w, h, scratch.data());
        return {scratch.data(), w, h};
    }
    // Otherwise an odd side is cropped by dropping the last column or row, copying row by row
    // because the source stride keeps the old width.
    if (width % 2 != 0 || height % 2 != 0) {
        const std::uint32_t w = width & ~1u, h = height & ~1u;
        scratch.resize(std::size_t(w) * h * 4);
        for (std::uint32_t y = 0; y < h; ++y) {
            std::memcpy(scratch.data() + std::size_t(y) * w * 4, rgba + std::size_t(y) * width * 4,
                        std::size_t(w) * 4);
        }
        return {scratch.data(), w, h};
    }
    // Already even: no copy, and scratch is left as it was.
    return {rgba, width, height};
}

// Scalar-only conversion with the same zero-size rule as rgba_to_i420.
void rgba_to_i420_scalar(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                         std::uint8_t* out) {
    if (width == 0 || height == 0) return;
    convert_with(nullptr, rgba, width, height, out);
}

void rgba_to_i420(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* out) {
    // A zero side writes nothing; otherwise out must hold the full I420 size for width and height,
    // with odd sides rounded up for chroma.
    if (width == 0 || height == 0) return;
    convert_with(kernel(), rgba, width, height, out);
}

// Names the kernel rgba_to_i420 picked by comparing the cached pointer; outside x86 the answer is
// always scalar.
const char* rgba_to_i420_kind() {
#ifdef VELMAR_X86
    if (kernel() == kernel_avx512) return "avx512";
    if (kernel() == kernel_avx2) return "avx2";
    if (kernel() == kernel_sse2) return "sse2";
#endif
    return "scalar";
}

bool rgba_to_i420_as(std::string_view kind, const std::uint8_t* rgba, std::uint32_t width,
                     std::uint32_t height, std::uint8_t* out) {
    Kernel k = nullptr;
    // The name "scalar" leaves k null, which convert_with treats as all scalar; a name that is
    // unknown or not supported by this CPU returns false without touching out.
    if (kind == "scalar") {
    }
#ifdef VELMAR_X86
    else if (kind == "avx512" && __builtin_cpu_supports("avx512bw"))
        k = kernel_avx512;
    else if (kind == "avx2" && __builtin_cpu_supports("avx2"))
        k = kernel_avx2;
    else if (kind == "sse2" && __builtin_cpu_supports("sse2"))
        k = kernel_sse2;
#endif
    else {
        return false;
    }
    // A zero side still counts as success but writes nothing.
    if (width != 0 && height != 0) convert_with(k, rgba, width, height, out);
    return true;
}

}  // namespace velmar::capture
