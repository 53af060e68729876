// NPF: the controller's run-length palette image format.
// Header: u16 width, u16 height, u16 version, u16 palette count N, N x u32 palette words
// (0xAABBGGRR, exactly as they go into a bitmap), then a stream of 4-bit opcodes.
#pragma once

#include "foundation/ByteReader.h"

#include <cstdint>

// An encoded image held in memory.
struct NPFData {
    const uint8_t* data = nullptr;
    int length = 0;
};

// Receives a newly allocated encoded image (delete[] by the caller).
struct NPFBuffer {
    uint8_t* data = nullptr;
    int length = 0;
};

// Width and height from the header; 0 x 0 (result 0) when the data is shorter than the header.
int GetNPFSize(const NPFData& source, int* width, int* height);

// Decodes into a 32-bit pixel buffer: pixels is pixel (0,0), pitch the row pitch in pixels and
// rows the number of rows the buffer holds. Returns 1 when the end opcode was reached after the
// image's last pixel, 0 on failure, an end before it included (the buffer then holds what was
// painted so far and is to be discarded). Nothing is
// ever written outside rows x pitch pixels, nor into the columns between width and pitch.
int DecodeNPF(uint32_t* pixels, int pitch, int rows, const NPFData& source);

// Encodes height rows of width pixels, each row step pixels after the previous. flags bit 0:
// pixels whose alpha byte is 0 are encoded as the word 0. Returns 1 with out holding the image
// (owned by the caller), or 0 with nothing allocated.
int EncodeNPF(const uint32_t* pixels, int width, int height, int step, int flags, NPFBuffer* out);

// The 4-bit stream reader: high nibble of each byte first. Reads past the end fail.
class CNibbleReader {
public:
    CNibbleReader() = default;
    CNibbleReader(const uint8_t* data, int length)
        : m_in(data, length > 0 ? size_t(length) : 0), m_length(length > 0 ? length : 0)
    {
    }
    // Reads 4, 8 or 12 bits (most significant nibble first) into *value; 0 when the data ends.
    int Read(int bits, unsigned* value);
    int Position() const { return m_length - int(m_in.Left()); }
    int IsHighNext() const { return !m_low; }

private:
    CByteReader m_in;
    int m_length = 0;
    bool m_low = false;  // next nibble is the low half of the byte at the position
};

// The 4-bit stream writer used by the encoder.
class CNibbleWriter {
public:
    explicit CNibbleWriter(uint8_t* data) : m_data(data) {}
    void Write(int bits, unsigned value);
    // Stores a pending high nibble with a low half of 0.
    void Flush();
    int Length() const { return m_pos; }

private:
    void Put(unsigned nibble);
    uint8_t* m_data;
    unsigned m_pending = 0;
    int m_pos = 0;
    bool m_half = false;  // a high nibble is pending
};
