// The JPEG header that RFC 2435 leaves out of its RTP payloads (markers, quantization and
// Huffman tables, frame and scan headers), rebuilt in front of the scan data, and a size
// probe that reads width and height from a JPEG image's frame header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/PictureLimits.h"

// Bytes MakeHeaders writes: without and with a restart interval.
inline constexpr int kJPEGHeaderSize = 623;
inline constexpr int kJPEGHeaderSizeWithDRI = 629;

// Quantization tables for the RFC 2435 Q factor (1..99 after clamping), in zigzag order.
void MakeTables(int q, uint8_t luma[64], uint8_t chroma[64]);

// Writes the header at out (at least kJPEGHeaderSizeWithDRI bytes) and returns its length.
// type 0 is 4:2:2 sampling, any other 4:2:0; width8 and height8 are the sizes in 8-pixel units.
int MakeHeaders(uint8_t* out, int type, int width8, int height8, const uint8_t luma[64],
                const uint8_t chroma[64], int restartInterval);

// Single segments: DQT of one table, DHT of one standard table, DRI.
int MakeQuantHeader(uint8_t* out, const uint8_t table[64], int tableNo);
// tableClass 0 DC, 1 AC; tableNo 0 luminance, 1 chrominance.
int MakeHuffmanHeader(uint8_t* out, int tableClass, int tableNo);
int MakeDRIHeader(uint8_t* out, int interval);

class CJPEGScanner {
public:
    // 1 with the size from the first SOF0/SOF1 segment when both sides are 1..kJPEGMaxSide,
    // else 0 (no frame header, a truncated segment, a side out of range).
    static int GetSize(const uint8_t* data, size_t length, int* width, int* height);
};
