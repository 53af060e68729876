#include "media/H264Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "foundation/Debug.h"
#include "media/H264ParameterSets.h"
#include "media/RTSPProfile.h"

namespace {

// Type of the last NAL unit in start-code form in the data.
int LastNalType(const uint8_t* data, size_t length)
{
    int type = -1;
    for (size_t i = 0; i + 3 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            type = data[i + 3] & 0x1f;
    return type;
}

int64_t Align(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

// Whether the units (start-code form) hold one of the type.
bool HasUnit(const std::vector<uint8_t>& units, int type)
{
    for (size_t i = 0; i + 3 < units.size(); ++i)
        if (units[i] == 0 && units[i + 1] == 0 && units[i + 2] == 1 && (units[i + 3] & 0x1f) == type)
            return true;
    return false;
}

// FFmpeg aligns rows to at most 64 bytes (AVX-512) and pads each plane's buffer by that and 16.
constexpr int64_t kStrideAlign = 64;
// ff_h264_alloc_tables and the error concealment's tables take under 100 bytes a macroblock;
// the slice context, picture slots and parameter sets under a MiB.
constexpr int64_t kTableBytesPerMb = 160;
constexpr int64_t kFixedTableBytes = int64_t(2) << 20;

// A pool picture handed out by GetBuffer, counted until its last reference goes.
struct CountedPicture {
    std::shared_ptr<std::atomic<int>> live;
    AVBufferRef* inner;
};

void ReleaseCounted(void* opaque, uint8_t*)
{
    auto* c = static_cast<CountedPicture*>(opaque);
    av_buffer_unref(&c->inner);
    --*c->live;
    delete c;
}

// FFmpeg's messages (concealed errors of damaged streams, mostly) go to the trace log.
void TraceFfmpeg(void*, int level, const char* fmt, va_list args)
{
    if (level <= AV_LOG_WARNING && TraceEnabled())
        LogDebugV(fmt, args);
}

}  // namespace

int64_t H264DecoderBytes::Tables(int codedWidth, int codedHeight, bool converted, int downscale)
{
    const int64_t mbW = (codedWidth + 15) / 16, mbH = (codedHeight + 15) / 16;
    int64_t bytes = kFixedTableBytes + (mbW + 1) * (mbH + 1) * kTableBytesPerMb;
    if (converted)
        bytes += Align(codedWidth, 32) * codedHeight + 2 * Align((codedWidth + 1) / 2, 32) * ((codedHeight + 1) / 2);
    // Subsample keeps the planes' line sizes (chroma's half the luma's), a row more per plane.
    if (downscale > 1)
        bytes += Align(std::max(codedWidth, 32), 2 * kStrideAlign) * (codedHeight * 3 / (2 * downscale) + 3);
    return bytes;
}

int64_t H264DecoderBytes::Picture(int codedWidth, int codedHeight, int chromaFormat, int bitDepth)
{
    // Planes as avcodec_align_dimensions2 sizes them: height to 32 and 2 rows more, rows to
    // the stride alignment of the chroma planes as well. Grey pictures come out as 4:2:0.
    const int64_t sample = bitDepth > 8 ? 2 : 1;
    const int64_t rows = Align(codedHeight, 32) + 2;
    const int64_t luma = Align(std::max<int64_t>(Align(codedWidth, 16), 32) * sample, 2 * kStrideAlign);
    const int64_t chromaRow = chromaFormat == 3 ? luma : luma / 2;
    const int64_t chromaRows = chromaFormat == 2 || chromaFormat == 3 ? rows : rows / 2;
    const int64_t planes = luma * rows + 2 * chromaRow * chromaRows + 3 * (kStrideAlign + 16);
    // h264_slice.c's pools for each picture: quantisers and macroblock types, the motion
    // vectors and reference indices of both lists.
    const int64_t mbW = (codedWidth + 15) / 16, mbH = (codedHeight + 15) / 16;
    const int64_t stride = mbW + 1;
    const int64_t bigMbs = stride * (mbH + 1) + 1;
    const int64_t b4 = (mbW * 4 + 1) * mbH * 4;
    const int64_t tables = (bigMbs + stride) * (1 + 4) + 2 * (2 * (b4 + 4) * 2) + 2 * (4 * stride * mbH);
    return planes + tables;
}

int64_t H264DecoderBytes::Units(size_t accessUnitBytes)
{
    return 3 * (int64_t(accessUnitBytes) + AV_INPUT_BUFFER_PADDING_SIZE);
}

CH264Decoder::CH264Decoder(const uint8_t* extra, int extraLength, int downscale)
    : m_downscale(downscale == 2 || downscale == 4 ? downscale : 1)
{
    Open(extra, extraLength);
}

CH264Decoder::CH264Decoder(const CRTSPProfile* profile, int downscale)
    : m_downscale(downscale == 2 || downscale == 4 ? downscale : 1)
{
    Open(profile ? profile->ExtraData() : nullptr, profile ? profile->ExtraLength() : 0);
}

void CH264Decoder::Open(const uint8_t* extra, int extraLength)
{
    static std::once_flag logOnce;
    std::call_once(logOnce, [] { av_log_set_callback(TraceFfmpeg); });
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        LogDebug("Error Codec not found");
        return;
    }
    LogDebug("Codec found OK");
    // The parameter sets, without those that cannot be read; none when they do not fit (they
    // are kept, and charged again at the next key picture). Each set given in the stream is
    // given to FFmpeg again, as before.
    std::vector<uint8_t> sets;
    if (extra && extraLength > 0) {
        TakeUnits(extra, size_t(extraLength));
        sets.swap(m_input);
        m_lastSPS.clear();
        m_lastPPS.clear();
        m_profileSets = sets;
        if (!ChargeParameterSets(sets.data(), sets.size()))
            sets.clear();
    }
    m_ctx = avcodec_alloc_context3(codec);
    if (!m_ctx)
        return;
    // Whole access units, one thread (as FFmpeg's default). The pool's pictures are counted
    // as FFmpeg asks for them.
    m_ctx->flags2 |= AV_CODEC_FLAG2_FAST;
    m_ctx->thread_count = 1;
    m_ctx->thread_type = FF_THREAD_SLICE;
    m_ctx->opaque = this;
    m_ctx->get_buffer2 = &CH264Decoder::GetBuffer;
    m_live = std::make_shared<std::atomic<int>>(0);
    if (!sets.empty()) {
        m_ctx->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (m_ctx->extradata) {
            std::memcpy(m_ctx->extradata, sets.data(), sets.size());
            m_ctx->extradata_size = int(sets.size());
        }
    }
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
        KT_ASSERT_FAILED();
        avcodec_free_context(&m_ctx);
        return;
    }
    m_picture = av_frame_alloc();
    m_received = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_picture || !m_received || !m_packet)
        avcodec_free_context(&m_ctx);
}

CH264Decoder::~CH264Decoder()
{
    av_packet_free(&m_packet);
    av_frame_free(&m_picture);
    av_frame_free(&m_received);
    avcodec_free_context(&m_ctx);
    sws_freeContext(m_sws);
}

void CH264Decoder::DropState()
{
    av_packet_free(&m_packet);
    av_frame_free(&m_picture);
    av_frame_free(&m_received);
    avcodec_free_context(&m_ctx);
    m_charge.Clear();
    m_spsTables.fill(0);
    m_spsPicture.fill(0);
    m_tableBytes = 0;
    m_unitBytes = 0;
    m_poolPictures = 0;
    m_poolWidth = m_poolHeight = 0;
    m_poolFormat = -1;
    m_lastSPS.clear();
    m_lastPPS.clear();
    std::vector<uint8_t>().swap(m_converted);
    std::vector<uint8_t>().swap(m_output);
    Open(nullptr, 0);
}

bool CH264Decoder::ChargeFor(int64_t tables, int64_t picture, int pictures)
{
    if (!m_charge.Set(tables + int64_t(pictures) * picture + m_unitBytes))
        return false;
    m_tableBytes = tables;
    return true;
}

bool CH264Decoder::ChargeUnit(size_t bytes)
{
    const int64_t units = H264DecoderBytes::Units(bytes);
    if (units <= m_unitBytes)
        return true;
    if (!m_charge.Set(m_charge.Bytes() - m_unitBytes + units)) {
        if (!m_unitRefused) {
            const CDecoderBudget& budget = CDecoderBudget::Shared();
            LogMessage("H.264 access unit of %zu bytes would pass the decoder budget of %lld bytes (%lld held): not "
                       "decoded\n",
                       bytes, static_cast<long long>(budget.GetByteBudget()), static_cast<long long>(budget.Held()));
        }
        m_unitRefused = true;
        // Its parameter sets never reached FFmpeg: the next ones are given even when equal.
        m_lastSPS.clear();
        m_lastPPS.clear();
        return false;
    }
    m_unitRefused = false;
    m_unitBytes = units;
    return true;
}

bool CH264Decoder::ChargeParameterSets(const uint8_t* data, size_t length)
{
    bool any = false;
    std::array<int64_t, 32> tables = m_spsTables, pictures = m_spsPicture;
    std::unique_ptr<CH264_SPS> last;
    for (size_t i = 0; i + 3 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0x1f) != kNalSPS)
            continue;
        size_t end = i + 3;
        while (end + 2 < length && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1))
            ++end;
        if (end + 2 >= length)
            end = length;
        auto sps = std::make_unique<CH264_SPS>(data + i, end - i, 3);
        i = end - 1;
        if (!sps->IsValid())
            continue;  // left out by AppendUnitOnce; FFmpeg never sees it
        const bool converted = sps->chromaFormat != 1 || sps->bitDepth > 8;
        tables[size_t(sps->id)] = H264DecoderBytes::Tables(sps->width, sps->height, converted, m_downscale);
        pictures[size_t(sps->id)] = H264DecoderBytes::Picture(sps->width, sps->height, sps->chromaFormat, sps->bitDepth);
        any = true;
        last = std::move(sps);
    }
    if (!any)
        return !m_refusing;
    // FFmpeg keeps every set it was given: the largest of them is what a slice may start.
    const int64_t t = *std::max_element(tables.begin(), tables.end());
    const int64_t p = *std::max_element(pictures.begin(), pictures.end());
    if (ChargeFor(t, p, std::max(1, m_poolPictures))) {
        m_spsTables = tables;
        m_spsPicture = pictures;
        m_refusing = false;
        return true;
    }
    if (!m_refusing) {
        const CDecoderBudget& budget = CDecoderBudget::Shared();
        LogMessage("H.264 stream of %d x %d needs %lld bytes of the decoder budget of %lld (%lld held): not decoded\n",
                   last->width, last->height, static_cast<long long>(t + p),
                   static_cast<long long>(budget.GetByteBudget()), static_cast<long long>(budget.Held()));
    }
    m_refusing = true;
    if (m_ctx)
        DropState();
    return false;
}

int CH264Decoder::GetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags)
{
    auto* self = static_cast<CH264Decoder*>(ctx->opaque);
    const int live = self->m_live->load();
    if (frame->width != self->m_poolWidth || frame->height != self->m_poolHeight || frame->format != self->m_poolFormat) {
        // FFmpeg starts a new pool; what is still out of the old one goes as it is released.
        self->m_poolWidth = frame->width;
        self->m_poolHeight = frame->height;
        self->m_poolFormat = frame->format;
        self->m_poolPictures = live;
    }
    if (live >= self->m_poolPictures) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
        if (!d)
            return AVERROR(EINVAL);
        const int chroma = d->log2_chroma_w ? (d->log2_chroma_h ? 1 : 2) : 3;
        const int depth = d->comp[0].depth;
        const bool converted = chroma != 1 || depth > 8;
        const int64_t tables =
            std::max(self->m_tableBytes, H264DecoderBytes::Tables(frame->width, frame->height, converted, self->m_downscale));
        const int64_t picture = H264DecoderBytes::Picture(frame->width, frame->height, chroma, depth);
        if (!self->ChargeFor(tables, picture, live + 1)) {
            if (!self->m_poolRefused) {
                const CDecoderBudget& budget = CDecoderBudget::Shared();
                LogMessage("H.264 picture %d of %d x %d would pass the decoder budget of %lld bytes (%lld held): "
                           "not decoded\n",
                           live + 1, frame->width, frame->height, static_cast<long long>(budget.GetByteBudget()),
                           static_cast<long long>(budget.Held()));
            }
            self->m_poolRefused = true;
            return AVERROR(ENOMEM);
        }
        self->m_poolPictures = live + 1;
    }
    self->m_poolRefused = false;
    const int r = avcodec_default_get_buffer2(ctx, frame, flags);
    if (r < 0)
        return r;
    auto* counted = new CountedPicture{self->m_live, frame->buf[0]};
    AVBufferRef* outer = av_buffer_create(frame->buf[0]->data, frame->buf[0]->size, &ReleaseCounted, counted, 0);
    if (!outer) {
        delete counted;
        av_frame_unref(frame);
        return AVERROR(ENOMEM);
    }
    frame->buf[0] = outer;
    ++*self->m_live;
    return 0;
}

// avcodec_receive_frame clears its frame even when it has nothing: receive into a frame of
// its own, so that a picture an earlier unit of the same call gave is kept.
bool CH264Decoder::Receive()
{
    if (avcodec_receive_frame(m_ctx, m_received) != 0)
        return false;
    av_frame_unref(m_picture);
    av_frame_move_ref(m_picture, m_received);
    return true;
}

bool CH264Decoder::SendInput()
{
    // FFmpeg's bitstream readers may read past the end: give them zeroed padding.
    const size_t length = m_input.size();
    m_input.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_packet->data = m_input.data();
    m_packet->size = int(length);
    bool have = false;
    int rc = avcodec_send_packet(m_ctx, m_packet);
    if (rc == AVERROR(EAGAIN)) {
        // A picture is waiting: take it, then the access unit goes in.
        have = Receive();
        rc = avcodec_send_packet(m_ctx, m_packet);
    }
    av_packet_unref(m_packet);
    // At most one picture per call here; a second one waits for the next call.
    if (!have)
        have = Receive();
    return have;
}

// Cameras repeat SPS and PPS before every slice of a key picture; FFmpeg takes a PPS that
// arrives between two slices of a picture as a change and loses the rest of the picture. A
// parameter set equal to the last one of its kind is left out: it carries nothing new.
void CH264Decoder::AppendUnitOnce(const uint8_t* unit, size_t length)
{
    const size_t sc = StartCodeLength(unit, length);
    if (sc < length) {
        const int type = unit[sc] & 0x1f;
        if (type == kNalSPS && !CH264_SPS(unit, length, int(sc)).IsValid()) {
            // Its picture size is not known, so it cannot be charged: FFmpeg keeps the last one.
            LogDebug("H.264 sequence parameter set not read; left out");
            return;
        }
        if (type == kNalSPS || type == kNalPPS) {
            std::vector<uint8_t>& last = type == kNalSPS ? m_lastSPS : m_lastPPS;
            if (last.size() == length - sc && std::equal(last.begin(), last.end(), unit + sc))
                return;
            last.assign(unit + sc, unit + length);
        }
    }
    m_input.insert(m_input.end(), unit, unit + length);
}

void CH264Decoder::TakeUnits(const uint8_t* data, size_t n)
{
    m_input.clear();
    // Room for the units and the padding, once: the copy never holds twice a unit's bytes.
    m_input.reserve(n + AV_INPUT_BUFFER_PADDING_SIZE);
    size_t start = 0;
    for (size_t i = 3; i + 3 <= n; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            const size_t end = data[i - 1] == 0 ? i - 1 : i;
            if (end > start)
                AppendUnitOnce(data + start, end - start);
            start = end;
            i += 2;
        }
    }
    AppendUnitOnce(data + start, n - start);
}

int CH264Decoder::DecodeYUV(const uint8_t* data, int length, YUVFrame* frame, int, CRenderObjectOwner*)
{
    if (!m_ctx || !data || length <= 0 || !frame)
        return kDecodeNoFrame;
    // The whole access unit goes in as one packet: fed slice by slice, FFmpeg would finish
    // (and conceal) the picture after every slice.
    const size_t n = size_t(length);
    TakeUnits(data, n);
    // A stream whose sets came only with the profile, refused until now: its next key picture
    // starts with them, charged again. A stream that gives its own gives them again.
    m_streamSets = m_streamSets || HasUnit(m_input, kNalSPS);
    if (m_refusing && !m_streamSets && !m_profileSets.empty() && HasUnit(m_input, kNalIDR)) {
        std::vector<uint8_t> unit;
        unit.swap(m_input);
        TakeUnits(m_profileSets.data(), m_profileSets.size());
        m_input.reserve(m_input.size() + unit.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        m_input.insert(m_input.end(), unit.begin(), unit.end());
    }
    if (!ChargeParameterSets(m_input.data(), m_input.size()) || !m_ctx)
        return kDecodeNoFrame;
    if (!m_input.empty() && !ChargeUnit(m_input.size()))
        return kDecodeNoFrame;
    const bool have = !m_input.empty() && SendInput();
    if (!have) {
        const int t = LastNalType(data, n);
        if (t != kNalSPS && t != kNalPPS)
            LogDebug("Error No frame decoded");
        return kDecodeNoFrame;
    }
    const int w = m_picture->width, h = m_picture->height;
    if (!PictureFits(PictureFormat::kVideo, w, h)) {
        LogDebug("H.264 picture of %d x %d dropped", w, h);
        av_frame_unref(m_picture);
        return kDecodeNoFrame;
    }
    const uint8_t* planes[3];
    int strides[3];
    if (!PictureAs420(planes, strides)) {
        av_frame_unref(m_picture);
        return kDecodeNoFrame;
    }
    frame->width = w / m_downscale;
    frame->height = h / m_downscale;
    frame->marker = -1;
    if (m_downscale == 1) {
        frame->y = const_cast<uint8_t*>(planes[0]);
        frame->u = const_cast<uint8_t*>(planes[1]);
        frame->v = const_cast<uint8_t*>(planes[2]);
        frame->yStride = strides[0];
        frame->uStride = strides[1];
        frame->vStride = strides[2];
    } else {
        Subsample(planes, strides, frame);
    }
    return kDecodeFrame;
}

bool CH264Decoder::PictureAs420(const uint8_t* planes[3], int strides[3])
{
    const int w = m_picture->width, h = m_picture->height;
    const AVPixelFormat fmt = AVPixelFormat(m_picture->format);
    if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) {
        for (int p = 0; p < 3; ++p) {
            planes[p] = m_picture->data[p];
            strides[p] = m_picture->linesize[p];
        }
        return true;
    }
    m_sws = sws_getCachedContext(m_sws, w, h, fmt, w, h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!m_sws) {
        LogDebug("H.264 picture format %s has no conversion", av_get_pix_fmt_name(fmt));
        return false;
    }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    m_convertedStrides[0] = (w + 31) & ~31;
    m_convertedStrides[1] = m_convertedStrides[2] = (cw + 31) & ~31;
    m_converted.resize(size_t(m_convertedStrides[0]) * h + 2 * size_t(m_convertedStrides[1]) * ch);
    uint8_t* dst[4] = {m_converted.data(), m_converted.data() + size_t(m_convertedStrides[0]) * h,
                       m_converted.data() + size_t(m_convertedStrides[0]) * h + size_t(m_convertedStrides[1]) * ch,
                       nullptr};
    int dstStrides[4] = {m_convertedStrides[0], m_convertedStrides[1], m_convertedStrides[2], 0};
    sws_scale(m_sws, m_picture->data, m_picture->linesize, 0, h, dst, dstStrides);
    for (int p = 0; p < 3; ++p) {
        planes[p] = dst[p];
        strides[p] = dstStrides[p];
    }
    return true;
}

// Every n-th sample of every n-th row, row r of the result at r times the plane's line size,
// in the decoder's own buffer: the picture itself stays untouched (FFmpeg keeps it as a
// reference for later pictures).
void CH264Decoder::Subsample(const uint8_t* const planes[3], const int strides[3], YUVFrame* frame)
{
    const int n = m_downscale;
    const int w = m_picture->width, h = m_picture->height;
    const int pw[3] = {w, (w + 1) / 2, (w + 1) / 2};
    const int ph[3] = {h, (h + 1) / 2, (h + 1) / 2};
    size_t offset[3], total = 0;
    for (int p = 0; p < 3; ++p) {
        offset[p] = total;
        total += size_t(strides[p]) * size_t(ph[p] / n + 1);
    }
    m_output.resize(total);
    uint8_t* out[3];
    for (int p = 0; p < 3; ++p) {
        out[p] = m_output.data() + offset[p];
        const int ow = pw[p] / n, oh = ph[p] / n;
        for (int r = 0; r < oh; ++r) {
            const uint8_t* src = planes[p] + size_t(r) * n * size_t(strides[p]);
            uint8_t* dst = out[p] + size_t(r) * size_t(strides[p]);
            for (int x = 0; x < ow; ++x)
                dst[x] = src[x * n];
        }
    }
    frame->y = out[0];
    frame->u = out[1];
    frame->v = out[2];
    frame->yStride = strides[0];
    frame->uStride = strides[1];
    frame->vStride = strides[2];
}
