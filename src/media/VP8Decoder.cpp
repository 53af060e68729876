/*
 * Wraps one libvpx VP8 context and passes each decoded picture to a callback. Decode peeks at the
 * frame header first: a key frame's size, checked against the picture limits and the decoder
 * budget, decides whether it and the frames after it reach libvpx. That verdict and the budget
 * charge carry over from call to call, so frames must be given in stream order.
 */
#include "media/VP8Decoder.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "foundation/Debug.h"
#include "graphics/PictureLimits.h"

CVP8Decoder::CVP8Decoder()
{
    m_ctx = new vpx_codec_ctx_t();
    if (vpx_codec_dec_init(m_ctx, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
        LogMessage("VP8 decoder cannot start\n");
        // A null context marks the failure: IsOpen is false, Decode refuses everything and the
        // destructor has nothing to release.
        delete m_ctx;
        m_ctx = nullptr;
    }
}

int64_t CVP8Decoder::HeldBytes(unsigned w, unsigned h)
{
    // As vp8_yv12_alloc_frame_buffer lays a frame out: sides to 16, a border of 32 (16 for
    // chroma), luma rows to 32 bytes.
    constexpr int64_t kBorder = 32;
    constexpr int64_t kFrames = 5;  // last, golden, altref, new, postprocessed
    constexpr int64_t kBytesPerMb = 256;
    constexpr int64_t kFixed = int64_t(1) << 20;
    // For 1920 x 1080 the sides become 1920 x 1088 and yStride 1984, so a frame takes 3428352
    // bytes; five frames, the macroblock tables and the fixed part add up to 20327680.
    const int64_t aw = (int64_t(w) + 15) & ~int64_t(15), ah = (int64_t(h) + 15) & ~int64_t(15);
    const int64_t yStride = (aw + 2 * kBorder + 31) & ~int64_t(31);
    const int64_t frame = (ah + 2 * kBorder) * yStride + 2 * (ah / 2 + kBorder) * (yStride / 2);
    return kFrames * frame + (aw / 16 + 1) * (ah / 16 + 1) * kBytesPerMb + kFixed;
}

CVP8Decoder::~CVP8Decoder()
{
    if (m_ctx) {
        vpx_codec_destroy(m_ctx);
        delete m_ctx;
    }
}

bool CVP8Decoder::Decode(const uint8_t* data, int length, const std::function<void(const YUVFrame&)>& show)
{
    if (!m_ctx || !data || length <= 0)
        return false;
    // Refused before libvpx allocates for it; what follows refers to it, so it goes too.
    vpx_codec_stream_info_t info{};
    // libvpx checks this size and rejects the peek when it is not set.
    info.sz = sizeof info;
    // Other frames, and data the peek cannot read, leave the previous verdict standing.
    if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), data, unsigned(length), &info) == VPX_CODEC_OK && info.is_kf) {
        // Saved before it is overwritten, so a run of key frames over the budget is logged once
        // and not at each one.
        const bool wasRefusing = m_refusing;
        m_refusing = !PictureFits(PictureFormat::kVideo, info.w, info.h);
        if (m_refusing) {
            LogMessage("VP8 picture of %u x %u refused\n", info.w, info.h);
        } else if (!m_charge.Set(HeldBytes(info.w, info.h))) {
            // What libvpx holds for the last size stays charged until a key frame fits.
            if (!wasRefusing) {
                const CDecoderBudget& budget = CDecoderBudget::Shared();
                LogMessage("VP8 picture of %u x %u needs %lld bytes of the decoder budget of %lld (%lld held): not "
                           "decoded\n",
                           info.w, info.h, static_cast<long long>(HeldBytes(info.w, info.h)),
                           static_cast<long long>(budget.GetByteBudget()), static_cast<long long>(budget.Held()));
            }
            m_refusing = true;
        }
    }
    if (m_refusing)
        return false;
    if (vpx_codec_decode(m_ctx, data, unsigned(length), nullptr, 0) != VPX_CODEC_OK) {
        LogMessage("VP8 frame refused: %s\n", vpx_codec_error(m_ctx));
        return false;
    }
    // The iterator must start as null; libvpx then returns pictures until it has no more.
    vpx_codec_iter_t iter = nullptr;
    while (vpx_image_t* img = vpx_codec_get_frame(m_ctx, &iter)) {
        if (img->fmt != VPX_IMG_FMT_I420)
            continue;
        YUVFrame f{};
        f.y = img->planes[VPX_PLANE_Y];
        f.u = img->planes[VPX_PLANE_U];
        f.v = img->planes[VPX_PLANE_V];
        f.yStride = img->stride[VPX_PLANE_Y];
        f.uStride = img->stride[VPX_PLANE_U];
        f.vStride = img->stride[VPX_PLANE_V];
        // The display size, which can be smaller than the stride and the padded planes.
        f.width = int(img->d_w);
        f.height = int(img->d_h);
        f.marker = -1;
        show(f);
    }
    // Also true when no picture came out, as for a VP8 frame marked as not shown.
    return true;
}
