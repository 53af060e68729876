// GIF images: the parser and LZW decoder of the local image surface's files.
#pragma once

#include <cstdint>

class CKTDibDC;

// One decoded GIF image (the last frame of the file): palette indices and their colours.
class CGIFDecoder {
public:
    virtual ~CGIFDecoder();

    // Parses a whole file held in memory; null when no image of it could be decoded.
    static CGIFDecoder* Parse(const uint8_t* data, int length, int alphaFlag);

    int GetWidth() const { return m_width; }  // the stride once parsing is done
    int GetHeight() const { return m_height; }
    int GetStride() const { return m_stride; }
    int GetBits() const { return m_bits; }
    int GetTransparentIndex() const { return m_transparent; }
    const uint8_t* GetIndices() const { return m_indices; }
    // 256 entries, 0x00BBGGRR; entries beyond 2^bits are 0.
    const uint32_t* GetColors() const { return m_colors; }

    // The LZW decoder: codes in data (least significant bit first) into a width x height
    // index image of the given stride, interlaced or not. 1 on success.
    static int DecodeLZW(const uint8_t* data, int length, int minCodeSize, uint8_t* out, int width,
                         int height, int stride, int interlaced);

private:
    friend class CGIFReader;
    CGIFDecoder() = default;
    CGIFDecoder(const CGIFDecoder&) = delete;
    CGIFDecoder& operator=(const CGIFDecoder&) = delete;

    int m_width = 0;
    int m_height = 0;
    int m_bits = 8;
    int m_stride = 0;
    uint8_t* m_indices = nullptr;
    uint32_t* m_colors = nullptr;
    int m_transparent = -1;
};

// Decodes the last image of a GIF file. alphaFlag 0: a CKTDibDC with alpha bytes 0;
// alphaFlag 1: a CAlphaDIB whose transparent pixels are 0 and the others opaque.
// The bitmap is stride (width rounded up to a multiple of 4) x height; null on failure.
CKTDibDC* DecodeGIF(const uint8_t* data, int length, int alphaFlag);

// The sides of the bitmap DecodeGIF would give (the last image's, its width rounded up to a
// multiple of 4), read from the image descriptors without decoding; 0 when the file has no
// image. What a decode allocates can be charged from it before decoding.
int GIFPictureSize(const uint8_t* data, int length, int* width, int* height);
