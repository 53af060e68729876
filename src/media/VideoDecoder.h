// The interface every video decoder offers its surface: compressed data in, planar YUV
// frames (kind 1) or RGB buffers (kind 0) out.
#pragma once

#include <cstdint>

#include "graphics/gl/RenderObject.h"

class CRGBBuf;
class CRenderObjectOwner;

enum VideoDecoderKind : int {
    kDecoderRGB = 0,
    kDecoderYUV = 1,
};

// Results of DecodeYUV. Callers also know 1 (busy), 3 (new crop, no frame) and 5 (discard
// this decoder); none of the decoders here gives them.
enum : int {
    kDecodeNoFrame = 0,
    kDecodeBusy = 1,
    kDecodeFrame = 2,
    kDecodeNewCrop = 3,
    kDecodeDiscard = 5,
};

class CVideoDecoder {
public:
    CVideoDecoder() = default;
    virtual ~CVideoDecoder() = default;

    virtual int IsAccelerated() { return 0; }
    // frame's planes point into the decoder's memory until the next call. mode 1: the data
    // may hold several NAL units.
    virtual int DecodeYUV(const uint8_t* /*data*/, int /*length*/, YUVFrame* /*frame*/, int /*mode*/,
                          CRenderObjectOwner* /*owner*/)
    {
        return kDecodeNoFrame;
    }
    // A new buffer owned by the caller, or null. The size hint (0 when none) is not needed by
    // the decoders here.
    virtual CRGBBuf* DecodeRGB(const uint8_t* /*data*/, int /*length*/, int /*hintWidth*/, int /*hintHeight*/)
    {
        return nullptr;
    }
    virtual int GetStatus() { return 0; }
    virtual int GetOutputType() { return 0; }
    // Called by the owning surface on every draw (render thread).
    virtual void OnRenderFrame() {}
    virtual void DetachRenderObject() {}

    int GetKind() const { return m_kind; }
    int DecodeYUVAgain(YUVFrame* /*frame*/) { return 0; }

    CVideoDecoder(const CVideoDecoder&) = delete;
    CVideoDecoder& operator=(const CVideoDecoder&) = delete;

protected:
    int m_kind = kDecoderYUV;
};
