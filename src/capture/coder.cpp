/*
 * Turns RGBA screen pictures into H.264 access units for the frame queue. Encoder wraps one
 * OpenH264 encoder of a fixed size and configures it only on its first encode. Coder keeps the
 * current I420 picture. load converts into it and swaps in a new Encoder on a size change. send
 * then forces an IDR when asked or every 3 s, encodes, and offers the result without waiting.
 * Before the first load Coder's size is 0x0 and send does nothing.
 */
#include "capture/coder.hpp"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "capture/convert.hpp"
#include "log/log.hpp"

namespace velmar::capture {

namespace {

std::string size_text(std::uint32_t w, std::uint32_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

// Library defaults are overridden for real-time screen content of exactly this size; the two
// options set after InitializeExt have their return codes ignored.
Result<void> initialize(ISVCEncoder* enc, std::uint32_t width, std::uint32_t height) {
    SEncParamExt p;
    std::memset(&p, 0, sizeof p);
    if (int rc = enc->GetDefaultParams(&p); rc != 0) {
        return Error("OpenH264 varsayılan parametreleri okunamadı (kod " + std::to_string(rc) +
                     ")");
    }
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = int(width);
    p.iPicHeight = int(height);
    p.iTargetBitrate = 3'000'000;
    p.iRCMode = RC_QUALITY_MODE;
    p.fMaxFrameRate = 30.0f;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = int(width);
    layer.iVideoHeight = int(height);
    layer.fFrameRate = 30.0f;
    layer.iSpatialBitrate = 3'000'000;
    layer.iMaxSpatialBitrate = 3'000'000;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
    p.iComplexityMode = LOW_COMPLEXITY;
    p.uiIntraPeriod = 90;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.bEnableFrameSkip = true;
    p.iMaxQp = 51;
    p.iMinQp = 0;
    p.bEnableLongTermReference = false;
    p.iLtrMarkPeriod = 30;
    p.iMultipleThreadIdc = 0;
    p.iLoopFilterDisableIdc = 0;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = false;
    p.bEnableAdaptiveQuant = false;
    p.bEnableSceneChangeDetect = true;
    if (int rc = enc->InitializeExt(&p); rc != 0) {
        return Error("OpenH264 başlatılamadı (kod " + std::to_string(rc) + ")");
    }
    int trace = WELS_LOG_QUIET;
    enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
    int format = videoFormatI420;
    enc->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return success();
}

}  // namespace

Result<std::unique_ptr<Encoder>> Encoder::create(std::uint32_t width, std::uint32_t height) {
    std::unique_ptr<Encoder> e(new Encoder(width, height));
    // On failure the handle is reset to null so the destructor skips it; parameters are only
    // applied by the first encode.
    if (int rc = WelsCreateSVCEncoder(&e->enc_); rc != 0 || !e->enc_) {
        e->enc_ = nullptr;
        return Error("WelsCreateSVCEncoder başarısız (kod " + std::to_string(rc) + ")");
    }
    return e;
}

Encoder::~Encoder() {
    if (!enc_) return;
    if (initialized_) enc_->Uninitialize();
    WelsDestroySVCEncoder(enc_);
}

// Only a flag, handed to OpenH264 in the next encode; it stays set if that encode fails its size
// checks first.
void Encoder::force_idr() { force_ = true; }

Result<void> Encoder::encode(const std::uint8_t* i420, std::vector<std::uint8_t>& out) {
    out.clear();
    const std::uint32_t w = width_, h = height_;
    // Checked on every call, so an odd or zero size such as 1921x1080 fails before the encoder is
    // ever initialized.
    if (w % 2 != 0 || h % 2 != 0 || w == 0 || h == 0) {
        return Error("resim boyutu kodlanamaz: " + size_text(w, h) +
                     " (genişlik ve yükseklik çift olmalı)");
    }
    // Either orientation passes the limits: 2160x3840 is accepted, while 3000x3000 fails because
    // its shorter side exceeds 2160.
    if (std::max(w, h) > MAX_LONG_SIDE || std::min(w, h) > MAX_SHORT_SIDE) {
        return Error("resim kodlayıcı için çok büyük: " + size_text(w, h) + " (en çok " +
                     size_text(MAX_LONG_SIDE, MAX_SHORT_SIDE) + " ya da " +
                     size_text(MAX_SHORT_SIDE, MAX_LONG_SIDE) + ")");
    }
    // The encoder is set up on its first picture.
    if (!initialized_) {
        if (auto r = initialize(enc_, w, h); !r) return r;
        initialized_ = true;
    }
    if (force_) {
        enc_->ForceIntraFrame(true);
        force_ = false;
    }
    SSourcePicture pic;
    std::memset(&pic, 0, sizeof pic);
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = int(w);
    pic.iPicHeight = int(h);
    pic.iStride[0] = int(w);
    pic.iStride[1] = pic.iStride[2] = int(w / 2);
    auto* base = const_cast<unsigned char*>(i420);
    pic.pData[0] = base;
    pic.pData[1] = base + std::size_t(w) * h;
    pic.pData[2] = pic.pData[1] + std::size_t(w / 2) * (h / 2);
    pic.uiTimeStamp = 0;
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof info);
    if (int rc = enc_->EncodeFrame(&pic, &info); rc != cmResultSuccess) {
        return Error("H.264 kodlama hatası (kod " + std::to_string(rc) + ")");
    }
    // Frame skip is enabled in initialize; a skipped frame leaves out empty, which send treats as
    // nothing to send.
    if (info.eFrameType == videoFrameTypeSkip) return success();
    // Each layer's NAL units lie back to back in pBsBuf, so the summed NAL lengths give the bytes
    // to append, layer after layer.
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        std::size_t len = 0;
        for (int n = 0; n < layer.iNalCount; ++n) len += std::size_t(layer.pNalLengthInByte[n]);
        out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + len);
    }
    return success();
}

Result<Coder> Coder::create(const Clock& clock) {
    // The 2x2 encoder and zeroed buffer are placeholders while the size stays 0x0, so the first
    // load always builds a real encoder.
    Coder c(clock);
    auto enc = Encoder::create(2, 2);
    if (!enc) return std::move(enc).error().with_context("H.264 kodlayıcı açılamadı");
    c.encoder_ = std::move(*enc);
    c.yuv_.assign(i420_size(2, 2), 0);
    c.last_keyframe_ = c.last_send_ = clock.now();
    return c;
}

Result<void> Coder::load(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    // If the new encoder cannot be created, the old encoder, buffer and size stay and nothing is
    // converted; the 0x0 size before the first load is not logged as a change.
    if (width != width_ || height != height_) {
        if (width_ != 0 || height_ != 0) {
            log::write("Ekran çözünürlüğü değişti: " + size_text(width, height));
        }
        auto enc = Encoder::create(width, height);
        if (!enc) return std::move(enc).error().with_context("H.264 kodlayıcı açılamadı");
        encoder_ = std::move(*enc);
        yuv_.assign(i420_size(width, height), 0);
        width_ = width;
        height_ = height;
    }
    rgba_to_i420(rgba, width, height, yuv_.data());
    return success();
}

Result<void> Coder::send(const FrameSender& frame_tx, std::atomic<bool>& keyframe_wanted,
                         std::optional<Clock::time_point> captured) {
    if (width_ == 0 && height_ == 0) return success();
    // Read and cleared in one step, so a request set by another thread after this point stays set
    // for the next call.
    const bool wanted = keyframe_wanted.exchange(false);
    const auto now = clock_->now();
    // The elapsed time is truncated to whole seconds: 2.9 s since the last forced IDR gives 2 and
    // does not force, 3.0 s does; any forced IDR restarts the window.
    if (wanted ||
        std::chrono::duration_cast<std::chrono::seconds>(now - last_keyframe_).count() >= 3) {
        encoder_->force_idr();
        last_keyframe_ = now;
    }
    if (auto r = encoder_->encode(yuv_.data(), out_); !r) return r;
    // last_send_ is left alone, so the next unit's duration also covers the skipped frame.
    if (out_.empty()) return success();
    const auto sent = clock_->now();
    auto duration =
        std::max(std::chrono::nanoseconds(0),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(sent - last_send_));
    // The try_send result is not checked, so last_send_ advances even when the queue refuses the
    // unit; with no capture time, the time read before encoding is used.
    frame_tx.try_send(EncodedFrame{out_, duration, captured.value_or(now)});
    last_send_ = sent;
    return success();
}

}  // namespace velmar::capture
