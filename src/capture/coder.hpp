#pragma once
// H.264 encoding with OpenH264: the encoder with the session's parameters,
// and the capture loop's Coder that keeps the current I420 picture.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "capture/frame_queue.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

class ISVCEncoder;

namespace velmar::capture {

// Size limits of the encoder: even sides, the larger at most 3840 and the
// smaller at most 2160 pixels.
inline constexpr std::uint32_t MAX_LONG_SIDE = 3840;
inline constexpr std::uint32_t MAX_SHORT_SIDE = 2160;

// One OpenH264 encoder for one picture size (screen content, 3 Mbit/s,
// quality rate control, 30 fps, single slice, intra period 90).
class Encoder {
  public:
    static Result<std::unique_ptr<Encoder>> create(std::uint32_t width, std::uint32_t height);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Makes the next frame an IDR frame.
    void force_idr();
    // Encodes one I420 picture of the encoder's size into `out` as an Annex
    // B access unit (replacing its contents); empty when the encoder skipped
    // the frame. Sizes above the limits are an error.
    Result<void> encode(const std::uint8_t* i420, std::vector<std::uint8_t>& out);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

  private:
    Encoder(std::uint32_t w, std::uint32_t h) : width_(w), height_(h) {}
    ISVCEncoder* enc_ = nullptr;
    bool initialized_ = false;
    bool force_ = false;
    std::uint32_t width_;
    std::uint32_t height_;
};

// The capture loop's encoder state: the current picture in I420, the
// encoder for its size, and the times of the last forced IDR and the last
// access unit.
class Coder {
  public:
    // Fails with "H.264 kodlayıcı açılamadı" and the cause.
    static Result<Coder> create(const Clock& clock = system_clock());

    // Converts a picture (even sizes, width * height * 4 bytes) into the
    // current I420 picture; a new size (after the first) logs
    // "Ekran çözünürlüğü değişti: WxH" and gets a new encoder.
    Result<void> load(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);

    // Encodes the current picture (nothing before the first load) and offers
    // the access unit with its duration to `frame_tx` without waiting.
    // An IDR is forced when `keyframe_wanted` was set (it is cleared) or
    // 3 s have passed since the last one. `captured` is when the picture was
    // taken from the screen; a repeat of a still picture leaves it out and
    // counts as taken now.
    Result<void> send(const FrameSender& frame_tx, std::atomic<bool>& keyframe_wanted,
                      std::optional<Clock::time_point> captured = std::nullopt);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

  private:
    explicit Coder(const Clock& clock) : clock_(&clock) {}
    const Clock* clock_;
    std::unique_ptr<Encoder> encoder_;
    std::vector<std::uint8_t> yuv_;
    std::vector<std::uint8_t> out_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    Clock::time_point last_keyframe_;
    Clock::time_point last_send_;
};

}  // namespace velmar::capture
