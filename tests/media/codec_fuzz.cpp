/*
 * Feeds arbitrary bytes to the JPEG, RTP JPEG, VPX and H.264 code and aborts through
 * MediaFuzzCheck when a result breaks a promised bound. Input that is refused is a normal outcome;
 * only accepted results are checked. Packet formats are cut into records by ForEachRecord, and the
 * object that reassembles them lives across the whole input, so earlier records affect later ones.
 * Inputs above kMediaFuzzMaxInput are skipped, which also keeps the casts of size to int in range.
 */
#include "codec_fuzz.h"

#include <memory>

#include "foundation/ByteReader.h"
#include "foundation/Clock.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDIB.h"
#include "media/H264Decoder.h"
#include "media/H264Depacketizer.h"
#include "media/H264ParameterSets.h"
#include "media/JPEGDecode.h"
#include "media/JPEGHeaders.h"
#include "media/RtpJpeg.h"
#include "media/VPXBuffer.h"

namespace {

// Calls f(record, length) for each record of a 2-byte big-endian length and that many bytes
// (the last one may be cut short).
template <class F>
void ForEachRecord(const uint8_t* data, size_t size, F f)
{
    CByteReader r(data, size);
    while (r.Has(2)) {
        const size_t n = r.BE16();
        // A length beyond the end is cut to what is left: 00 05 followed by three bytes gives a
        // record of 3. A length of 0 still calls f, and a single byte at the end is ignored.
        const size_t take = n < r.Left() ? n : r.Left();
        f(r.Bytes(take), take);
    }
}

}  // namespace

int FuzzJPEGDecoders(const uint8_t* data, size_t size)
{
    if (size > kMediaFuzzMaxInput)
        return 0;
    CMacJPEGDecoder dec;
    std::unique_ptr<CRGBBuf> rgb(dec.DecodeRGB(data, int(size), 0, 0));
    if (rgb)
        MediaFuzzCheck(rgb->GetWidth() <= kJPEGMaxSide && rgb->GetHeight() <= kJPEGMaxSide);
    // The image is released by hand rather than held in a unique_ptr, so its height has to be read
    // before Release.
    if (CDIBDC32* img = DecodeJPEGToDIB(data, int(size))) {
        MediaFuzzCheck(img->GetHeight() <= kJPEGMaxSide);
        img->Release();
    }
    return 0;
}

int FuzzRtpJpeg(const uint8_t* data, size_t size)
{
    if (size > kMediaFuzzMaxInput)
        return 0;
    // One builder for all records, since a frame may be spread over several packets.
    CJPEGFrameBuilder builder;
    CMacJPEGDecoder dec;
    ForEachRecord(data, size, [&](const uint8_t* p, size_t take) {
        const uint8_t* frame = nullptr;
        size_t length = 0;
        // Most of a frame's packets complete nothing; frame and length are used only when a packet
        // finishes one.
        if (!builder.AddPacket(p, take, &frame, &length))
            return;
        MediaFuzzCheck(length <= CJPEGFrameBuilder::kFrameBufferSize);
        int w = 0, h = 0;
        if (CJPEGScanner::GetSize(frame, length, &w, &h))
            MediaFuzzCheck(w >= 1 && h >= 1 && w <= kJPEGMaxSide && h <= kJPEGMaxSide);
        std::unique_ptr<CRGBBuf> rgb(dec.DecodeRGB(frame, int(length), 0, 0));
    });
    return 0;
}

int FuzzVPXBuffer(const uint8_t* data, size_t size)
{
    if (size > kMediaFuzzMaxInput)
        return 0;
    CVPXBuffer buffer;
    ForEachRecord(data, size, [&](const uint8_t* p, size_t take) {
        VPXFragmentHeader h;
        if (!ReadVPXFragmentHeader(p, take, &h))
            return;
        // A returned frame must be the one the fragment just added belongs to.
        if (CVPXFrame* f = buffer.AddFragment(h, p + kVPXFragmentHeaderSize, take - kVPXFragmentHeaderSize))
            MediaFuzzCheck(f->GetLength() <= CVPXFrame::kMaxFrameEnd && f->GetFrameNumber() == h.frameNumber);
    });
    return 0;
}

int FuzzH264Depacketizer(const uint8_t* data, size_t size)
{
    if (size > kMediaFuzzMaxInput)
        return 0;
    // 50 ms a packet on a clock of its own: a new numbering is taken up after ten packets, the
    // same on every replay.
    CManualClock clock;
    // The current clock is now a pointer to a local object, so it has to be reset before this
    // function returns.
    SetCurrentClock(&clock);
    CH264Depacketizer depacketizer(-1);
    CH264AccessUnits units;
    CH264Decoder decoder(nullptr, 0, 2);
    ForEachRecord(data, size, [&](const uint8_t* p, size_t take) {
        clock.AdvanceMs(50);
        depacketizer.AddPacket(p, take);
        MediaFuzzCheck(depacketizer.CountUsedSlots() <= CH264Depacketizer::kSlots);
        // One packet can release several units, so the queue is drained before the next packet
        // goes in.
        while (auto unit = depacketizer.GetNext()) {
            // At least the three-byte start code 00 00 01 and one byte of content.
            MediaFuzzCheck(unit->length >= 4 && size_t(unit->length) <= CH264Depacketizer::kUnitBuffer);
            MediaFuzzCheck(unit->data[0] == 0 && unit->data[1] == 0 && unit->data[2] == 1);
            units.Add(unit->data, size_t(unit->length), depacketizer.GetUnitTimestamp(),
                      depacketizer.UnitEndsAccessUnit());
            const uint8_t* au = nullptr;
            size_t n = 0;
            // Adding a unit may complete an access unit; each complete one is decoded at once,
            // with the same decoder throughout so that its state carries over.
            while (units.Next(&au, &n)) {
                MediaFuzzCheck(n <= CH264AccessUnits::kMaxBytes);
                YUVFrame frame{};
                if (decoder.DecodeYUV(au, int(n), &frame, 0, nullptr) == kDecodeFrame)
                    MediaFuzzCheck(frame.width >= 1 && frame.width <= kVideoMaxSide / 2 && frame.y != nullptr);
            }
        }
    });
    SetCurrentClock(nullptr);
    return 0;
}

int FuzzH264SPS(const uint8_t* data, size_t size)
{
    if (size > kMediaFuzzMaxInput)
        return 0;
    CH264_SPS sps(data, size, 4);
    if (sps.IsValid()) {
        MediaFuzzCheck(sps.width >= 16 && sps.width <= kVideoMaxSide && sps.height >= 16 && sps.height <= kVideoMaxSide);
        // The cropping must leave at least one pixel each way: at width 16, left and right
        // together may take 15.
        MediaFuzzCheck(sps.cropLeft + sps.cropRight < sps.width && sps.cropTop + sps.cropBottom < sps.height);
    }
    return 0;
}
