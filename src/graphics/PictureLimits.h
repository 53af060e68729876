// The largest pictures the viewer decodes, by format, and the one check that the decoders and
// every caller that charges a picture by its header use: sides outside them are refused before
// anything is allocated, and whatever passes the check has a pixel count far inside 64 bits.
#pragma once

#include <cstdint>

enum class PictureFormat {
    kPNG,
    kGIF,
    kNPF,
    kJPEG,
    kVideo,  // H.264 and VP8 pictures, and the YUV frames made from them
};

// Sides in pixels, as the README states them.
inline constexpr int kPNGMaxSide = 8000;
inline constexpr int kGIFMaxSide = 8000;
inline constexpr int kNPFMaxSide = 4096;
inline constexpr int kJPEGMaxSide = 8192;
inline constexpr int kVideoMaxSide = 8192;

// Any bitmap, whatever made it: past this the allocation is refused.
inline constexpr int64_t kMaxBitmapPixels = int64_t(1) << 28;

constexpr int MaxPictureSide(PictureFormat format)
{
    switch (format) {
    case PictureFormat::kPNG:
        return kPNGMaxSide;
    case PictureFormat::kGIF:
        return kGIFMaxSide;
    case PictureFormat::kNPF:
        return kNPFMaxSide;
    case PictureFormat::kJPEG:
        return kJPEGMaxSide;
    case PictureFormat::kVideo:
        return kVideoMaxSide;
    }
    return 0;
}

// Both sides within 1..MaxPictureSide(format).
constexpr bool PictureFits(PictureFormat format, int64_t width, int64_t height)
{
    const int64_t side = MaxPictureSide(format);
    return width >= 1 && height >= 1 && width <= side && height <= side;
}

static_assert(int64_t(kJPEGMaxSide) * kJPEGMaxSide <= kMaxBitmapPixels, "the largest picture is a bitmap");
static_assert(int64_t(kVideoMaxSide) * kVideoMaxSide <= kMaxBitmapPixels, "the largest picture is a bitmap");
