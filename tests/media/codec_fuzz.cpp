#include "codec_fuzz.h"

#include <memory>

#include "foundation/ByteReader.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDIB.h"
#include "media/JPEGDecode.h"
#include "media/JPEGHeaders.h"
#include "media/RtpJpeg.h"
#include "media/VPXBuffer.h"

int FuzzJPEGDecoders(const uint8_t* data, size_t size)
{
    if (size > kMediaFuzzMaxInput)
        return 0;
    CMacJPEGDecoder dec;
    std::unique_ptr<CRGBBuf> rgb(dec.DecodeRGB(data, int(size), 0, 0));
    if (rgb)
        MediaFuzzCheck(rgb->GetWidth() <= kJPEGMaxSide && rgb->GetHeight() <= kJPEGMaxSide);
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
    CJPEGFrameBuilder builder;
    CMacJPEGDecoder dec;
    CByteReader r(data, size);
    while (r.Has(2)) {
        const size_t n = r.BE16();
        const size_t take = n < r.Left() ? n : r.Left();
        const uint8_t* p = r.Bytes(take);
        const uint8_t* frame = nullptr;
        size_t length = 0;
        if (!builder.AddPacket(p, take, &frame, &length))
            continue;
        MediaFuzzCheck(length <= CJPEGFrameBuilder::kFrameBufferSize);
        int w = 0, h = 0;
        if (CJPEGScanner::GetSize(frame, length, &w, &h))
            MediaFuzzCheck(w >= 1 && h >= 1 && w <= kJPEGMaxSide && h <= kJPEGMaxSide);
        std::unique_ptr<CRGBBuf> rgb(dec.DecodeRGB(frame, int(length), 0, 0));
    }
    return 0;
}

int FuzzVPXBuffer(const uint8_t* data, size_t size)
{
    if (size > kMediaFuzzMaxInput)
        return 0;
    CVPXBuffer buffer;
    CByteReader r(data, size);
    while (r.Has(2)) {
        const size_t n = r.BE16();
        const size_t take = n < r.Left() ? n : r.Left();
        const uint8_t* p = r.Bytes(take);
        VPXFragmentHeader h;
        if (!ReadVPXFragmentHeader(p, take, &h))
            continue;
        if (CVPXFrame* f = buffer.AddFragment(h, p + kVPXFragmentHeaderSize, take - kVPXFragmentHeaderSize))
            MediaFuzzCheck(f->GetLength() <= CVPXFrame::kMaxFrameEnd && f->GetFrameNumber() == h.frameNumber);
    }
    return 0;
}
