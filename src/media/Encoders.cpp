/*
 * Compresses camera frames to VP8 and cuts them into RTP packets, and wraps Opus for microphone
 * samples. The VP8 codec is set up by the first usable frame and again whenever the frame size
 * changes. Each picture is copied into m_img, encoded, and handed through PacketizeFrame to the
 * sinks before Encode returns. A requested bit rate is only stored until the next Encode compares
 * it with the current one.
 */
#include "media/Encoders.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>

#include "foundation/Clock.h"
#include "foundation/Debug.h"

namespace {

constexpr int kKeyFrameDistance = 300;
constexpr int kWideKeyFrameDistance = 1000;
constexpr int kWideFrom = 640;  // frames this wide or wider get the wide settings
constexpr int kWideKbps = 2000;
constexpr int kUndershootPct = 95;

}  // namespace

CVideoEncoder::CVideoEncoder() : m_startTime(ClockNowMs()) {}

CVideoEncoderVPX::CVideoEncoderVPX(int startKbps)
{
    m_currentKbps = m_requestedKbps = startKbps;
}

CVideoEncoderVPX::~CVideoEncoderVPX() { TearDown(); }

void CVideoEncoderVPX::TearDown()
{
    if (m_setUp)
        vpx_codec_destroy(&m_ctx);
    if (m_imgAllocated)
        vpx_img_free(&m_img);
    // Clearing both flags makes a second call harmless, as when the destructor runs after a failed
    // set-up.
    m_imgAllocated = false;
    m_setUp = 0;
}

bool CVideoEncoderVPX::SetUp(int width, int height)
{
    // The library's defaults fill the whole structure first; the assignments below must follow, or
    // they would be overwritten.
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &m_cfg, 0);
    LogDebug("default br = %u kf_min = %u kf_max = %u lag = %u", m_cfg.rc_target_bitrate, m_cfg.kf_min_dist,
             m_cfg.kf_max_dist, m_cfg.g_lag_in_frames);
    m_cfg.g_w = unsigned(width);
    m_cfg.g_h = unsigned(height);
    m_cfg.kf_mode = VPX_KF_AUTO;
    m_cfg.kf_max_dist = kKeyFrameDistance;
    m_cfg.rc_target_bitrate = unsigned(m_currentKbps);
    m_cfg.rc_end_usage = VPX_CBR;
    m_cfg.rc_undershoot_pct = kUndershootPct;
    m_cfg.g_timebase.num = 1;
    // One tick is 1/30 s and Encode advances m_pts by one per frame, so rate control budgets for
    // 30 frames a second whatever the camera's real pace.
    m_cfg.g_timebase.den = 30;
    m_cfg.g_error_resilient = 1;
    m_cfg.g_pass = VPX_RC_ONE_PASS;
    // No lookahead: the encoder does not hold frames back, so the packets of a picture can be
    // collected in the same Encode call.
    m_cfg.g_lag_in_frames = 0;
    // Wide frames start at the fixed wide rate; m_currentKbps is left as it was.
    if (width >= kWideFrom) {
        m_cfg.kf_max_dist = kWideKeyFrameDistance;
        m_cfg.rc_target_bitrate = kWideKbps;
    }
    if (vpx_codec_enc_init(&m_ctx, vpx_codec_vp8_cx(), &m_cfg, 0) != VPX_CODEC_OK) {
        LogDebug("ERROR: Could not init encoder");
        return false;
    }
    if (!vpx_img_alloc(&m_img, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 1)) {
        LogDebug("ERROR: Could not alloc image");
        // m_setUp is still 0 here, so TearDown would skip the context; it has to be destroyed on
        // the spot.
        vpx_codec_destroy(&m_ctx);
        return false;
    }
    m_imgAllocated = true;
    LogDebug("CTX Created OK");
    LogDebug("IMG Created OK (%d,%d,%d) planes", m_img.stride[0], m_img.stride[1], m_img.stride[2]);
    // Timestamps restart from zero at each set-up, while m_pts and m_frameNumber run on.
    m_startTime = ClockNowMs();
    m_width = width;
    m_height = height;
    m_setUp = 1;
    return true;
}

bool CVideoEncoderVPX::CopyPlanes(const CameraFrame& f)
{
    const int w = f.width, h = f.height;
    // Chroma sizes round up: a 5 x 3 frame has 3 x 2 chroma samples, so its interleaved plane
    // needs 6 bytes in each of 2 rows.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // A plane height of 0 passes as not given; a non-zero one must cover the rows read below.
    if (f.planeCount < 2 || !f.planes[0] || !f.planes[1] || f.bytesPerRow[0] < w || f.bytesPerRow[1] < 2 * cw ||
        (f.planeHeights[0] && f.planeHeights[0] < h) || (f.planeHeights[1] && f.planeHeights[1] < ch)) {
        LogDebug("VP8 encoder: camera frame %d x %d refused (planes %d, rows %d and %d bytes)", w, h, f.planeCount,
                 f.bytesPerRow[0], f.bytesPerRow[1]);
        return false;
    }
    // Rows are copied one by one because the source and libvpx strides can differ.
    for (int y = 0; y < h; ++y)
        std::memcpy(m_img.planes[0] + size_t(y) * m_img.stride[0], f.planes[0] + size_t(y) * f.bytesPerRow[0],
                    size_t(w));
    for (int y = 0; y < ch; ++y) {
        const uint8_t* src = f.planes[1] + size_t(y) * f.bytesPerRow[1];
        uint8_t* u = m_img.planes[1] + size_t(y) * m_img.stride[1];
        uint8_t* v = m_img.planes[2] + size_t(y) * m_img.stride[2];
        // NV12 interleaves the chroma as U, V pairs; I420 wants them in separate planes.
        for (int x = 0; x < cw; ++x) {
            u[x] = src[2 * x];
            v[x] = src[2 * x + 1];
        }
    }
    return true;
}

int CVideoEncoderVPX::Encode(const CameraFrame* frame)
{
    // Tested before the size comparison, so a missing or tiny frame does not tear down a working
    // encoder.
    if (!frame || frame->width < 2 || frame->height < 2)
        return 0;
    if (m_setUp && frame->width == m_width && frame->height == m_height) {
        if (m_requestedKbps != m_currentKbps) {
            LogDebug("Changed Codec bitrate Level to %d", m_requestedKbps);
            m_cfg.rc_target_bitrate = unsigned(m_requestedKbps);
            if (vpx_codec_enc_config_set(&m_ctx, &m_cfg) != VPX_CODEC_OK)
                LogDebug("VP8 encoder: rate %d kbps not taken: %s", m_requestedKbps, vpx_codec_error(&m_ctx));
            m_currentKbps = m_requestedKbps;
        }
    } else {
        if (m_setUp)
            TearDown();
        if (!SetUp(frame->width, frame->height))
            return 0;
    }
    // Taken before the copy and the compression, so the time they need does not shift the
    // timestamp.
    const uint32_t timestamp = ClockNowMs() - m_startTime;
    if (!CopyPlanes(*frame))
        return 0;
    if (vpx_codec_encode(&m_ctx, &m_img, m_pts, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) {
        LogDebug("ERROR Encoding");
        return 0;
    }
    ++m_pts;
    vpx_codec_iter_t iter = nullptr;
    // The iterator must start at null for each encoded picture; packets of other kinds, such as
    // statistics, are passed over.
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&m_ctx, &iter))
        if (pkt->kind == VPX_CODEC_CX_FRAME_PKT)
            PacketizeFrame(static_cast<const uint8_t*>(pkt->data.frame.buf), pkt->data.frame.sz, frame->rotation,
                           timestamp);
    return 1;
}

namespace {

void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void PutLE16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The rotation uses bits 1 to 3 and leaves bit 0 for kLastFragment: the last fragment of a frame
// turned by 90 degrees carries 2 | 1 = 3. Other angles give 0.
uint32_t RotationFlag(int degrees)
{
    switch (degrees) {
    case 90:
        return 2;
    case 180:
        return 4;
    case 270:
        return 8;
    default:
        return 0;
    }
}

constexpr int kSequencePosition = 2;

}  // namespace

// Every fragment repeats the frame number and timestamp and gives its own length and offset. A
// 3000-byte frame goes out as 1288, 1288 and 424 bytes at offsets 0, 1288 and 2576, the third one
// flagged last. The packet buffer is reused, so a sink must send or copy it before returning.
void CVideoEncoderVPX::PacketizeFrame(const uint8_t* data, size_t size, int rotation, uint32_t timestamp)
{
    if (m_sink)
        m_sink(data, size, rotation, timestamp);
    if (m_packetSink && data) {
        const uint32_t rot = RotationFlag(rotation);
        for (size_t offset = 0; offset < size; offset += kPacketPayload) {
            const size_t n = std::min(kPacketPayload, size - offset);
            uint8_t* p = m_packet;
            // RTP version 2 with no padding, extension or contributing sources. The 12-byte RTP
            // header is big-endian; the 12 bytes of fragment fields after it are little-endian.
            p[0] = 0x80;
            p[1] = kPayloadType;
            p[2] = p[3] = 0;
            PutBE32(p + 4, timestamp);
            PutBE32(p + 8, kSsrc);
            PutLE16(p + 12, m_frameNumber);
            PutLE16(p + 14, uint32_t(n));
            PutLE32(p + 16, uint32_t(offset));
            PutLE32(p + 20, rot | (offset + n >= size ? kLastFragment : 0));
            std::memcpy(p + kPacketHeader, data + offset, n);
            m_packetSink(p, int(kPacketHeader + n), timestamp, kSequencePosition);
        }
    }
    ++m_frameNumber;
}

COpusEncoder::COpusEncoder()
{
    int err = 0;
    m_state = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &err);
    if (m_state)
        opus_encoder_ctl(m_state, OPUS_SET_COMPLEXITY(kComplexity));
    else
        LogDebug("Opus encoder not created: %s", opus_strerror(err));
}

COpusEncoder::~COpusEncoder()
{
    if (m_state)
        opus_encoder_destroy(m_state);
}

int COpusEncoder::Encode(const int16_t* samples, int samplesPerChannel, uint8_t* out, int capacity)
{
    if (!m_state || !samples || !out)
        return 0;
    // Opus accepts only certain frame lengths, for example 320 samples (20 ms) at 16 kHz;
    // otherwise it returns a negative error code, which is passed on.
    return opus_encode(m_state, samples, samplesPerChannel, out, capacity);
}
