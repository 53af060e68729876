// JPEG images in memory: to an RGB buffer for camera and image surfaces (TurboJPEG), and to a
// graphic-store image for plan images (libjpeg). Sides above kJPEGMaxSide are refused before
// anything is allocated; grayscale images come out as RGB.
#pragma once

#include <cstdint>

#include "foundation/Budgets.h"
#include "foundation/SharedBudget.h"

#include "media/VideoDecoder.h"

class CDIBDC32;

// Kind 0 decoder. The buffer is CRGBBuf(width, height, 4) of R, G, B, 0xFF bytes: rows of the
// width rounded up to 4 pixels, the columns past the width opaque black. Frames rebuilt from RTP payloads end without
// an end-of-image marker; the library's warnings about that (or about extraneous bytes) do
// not refuse the frame.
class CMacJPEGDecoder : public CVideoDecoder {
public:
    CMacJPEGDecoder();
    ~CMacJPEGDecoder() override;
    CRGBBuf* DecodeRGB(const uint8_t* data, int length, int hintWidth, int hintHeight) override;

private:
    void* m_handle = nullptr;  // TurboJPEG decompressor, made on first use
};

// A new image with reference count 1 (opaque, rows from the top), or null on any error.
CDIBDC32* DecodeJPEGToDIB(const uint8_t* data, int length);

// Width and height from the image's frame header, read by libjpeg without decoding; 0 when the
// bytes have no readable header. What a decode allocates can be charged from it before decoding.
// coefficients, when given: the bytes of coefficients the library keeps for the whole picture
// while it decodes one read in several scans (a progressive picture), 0 for a single scan.
int JPEGPictureSize(const uint8_t* data, int length, int* width, int* height, int64_t* coefficients = nullptr);

// What the JPEG decoders (TurboJPEG's and libjpeg's) keep beside the pictures, for every decode
// at once, whichever decoder and thread runs it: a picture whose coefficients would pass what is left is refused before it is decoded,
// with a trace line. What a single scan needs beside its output is a few rows, not counted.
class CJPEGWorkBudget : public CSharedByteBudget {
public:
    CJPEGWorkBudget() : CSharedByteBudget(budgets::Scaled(budgets::kTurboJPEGWorkBytes)) {}
    static CJPEGWorkBudget& Shared();
};
