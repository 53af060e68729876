/*
 * Builds the JFIF header that a decoder needs in front of bare JPEG scan data, and finds the
 * picture size in a finished image. MakeTables produces two zigzag-ordered quantization tables;
 * MakeHeaders takes them and strings the segment writers together, moving its pointer on by the
 * length each one returns. No writer checks the room at out, so the caller must provide it.
 * CJPEGScanner goes the other way, stepping from segment to segment by their length fields until
 * it meets a frame header.
 */
#include "media/JPEGHeaders.h"

#include <cstring>

#include "foundation/ByteReader.h"

namespace {

// ITU-T T.81 Annex K.1, in natural (row) order.
const uint8_t kLumaNatural[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaNatural[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Natural-order index of each zigzag position.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ITU-T T.81 Annex K.3: code counts per length, then the values.
const uint8_t kDCLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDCChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Both DC count arrays add up to 12, so one value list serves luminance and chrominance.
const uint8_t kDCValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kACLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// The counts above add up to 162, the length of this list. They must stay in step, because
// MakeHuffmanHeader copies as many values as the counts add up to.
const uint8_t kACLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kACChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kACChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// JFIF 1.01, 96 dots per inch, no thumbnail.
const uint8_t kAPP0[18] = {0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                           0x01, 0x01, 0x00, 0x60, 0x00, 0x60, 0x00, 0x00};

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

uint8_t* Put16(uint8_t* p, int v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
    return p + 2;
}

}  // namespace

// Scales the Annex K tables by a percentage derived from q: 25 gives 200, 50 gives 100 and 75
// gives 50, so the first luminance entry, 16, becomes 32, 16 and 8.
void MakeTables(int q, uint8_t luma[64], uint8_t chroma[64])
{
    // The clamp keeps q 0 from dividing by zero and q 100 or more from bringing the scale down to
    // zero or below.
    const int factor = Clamp(q, 1, 99);
    const int scale = q < 50 ? 5000 / factor : 200 - factor * 2;
    for (int i = 0; i < 64; ++i) {
        // Adding 50 rounds to nearest. A quantizer must not be 0 and has to fit one byte: at q 99
        // the scale is 2, so 16 gives 82 / 100 = 0, which is raised to 1.
        luma[i] = uint8_t(Clamp((kLumaNatural[kZigzag[i]] * scale + 50) / 100, 1, 255));
        chroma[i] = uint8_t(Clamp((kChromaNatural[kZigzag[i]] * scale + 50) / 100, 1, 255));
    }
}

int MakeQuantHeader(uint8_t* out, const uint8_t table[64], int tableNo)
{
    out[0] = 0xff;
    out[1] = 0xdb;
    // The length counts itself, the table number byte and the 64 entries, but not the two marker
    // bytes: 67 here, 69 returned.
    Put16(out + 2, 67);
    out[4] = uint8_t(tableNo);
    std::memcpy(out + 5, table, 64);
    return 69;
}

int MakeHuffmanHeader(uint8_t* out, int tableClass, int tableNo)
{
    const uint8_t* bits = tableClass ? (tableNo ? kACChromaBits : kACLumaBits) : (tableNo ? kDCChromaBits : kDCLumaBits);
    const uint8_t* values = tableClass ? (tableNo ? kACChromaValues : kACLumaValues) : kDCValues;
    int count = 0;
    for (int i = 0; i < 16; ++i)
        count += bits[i];
    out[0] = 0xff;
    out[1] = 0xc4;
    // With 12 DC values the length is 31 and 33 bytes are written; with 162 AC values it is 181
    // and 183.
    Put16(out + 2, 3 + 16 + count);
    out[4] = uint8_t((tableClass << 4) | tableNo);
    std::memcpy(out + 5, bits, 16);
    std::memcpy(out + 21, values, size_t(count));
    return 21 + count;
}

int MakeDRIHeader(uint8_t* out, int interval)
{
    out[0] = 0xff;
    out[1] = 0xdd;
    Put16(out + 2, 4);
    Put16(out + 4, interval);
    return 6;
}

int MakeHeaders(uint8_t* out, int type, int width8, int height8, const uint8_t luma[64],
                const uint8_t chroma[64], int restartInterval)
{
    uint8_t* p = out;
    *p++ = 0xff;
    *p++ = 0xd8;
    std::memcpy(p, kAPP0, sizeof kAPP0);
    p += sizeof kAPP0;
    p += MakeQuantHeader(p, luma, 0);
    p += MakeQuantHeader(p, chroma, 1);
    if (restartInterval != 0)
        p += MakeDRIHeader(p, restartInterval);

    *p++ = 0xff;
    *p++ = 0xc0;
    p = Put16(p, 17);
    *p++ = 8;
    // Height goes before width. Both fields have 16 bits, so width8 and height8 must not exceed
    // 8191; a height8 of 90 gives 720 lines.
    p = Put16(p, height8 * 8);
    p = Put16(p, width8 * 8);
    *p++ = 3;
    // Each row holds component id, sampling factors (horizontal in the high four bits, vertical in
    // the low) and quantization table number. 0x21 halves the chroma resolution across only, 0x22
    // in both directions.
    const uint8_t components[3][3] = {{0, uint8_t(type == 0 ? 0x21 : 0x22), 0}, {1, 0x11, 1}, {2, 0x11, 1}};
    for (const auto& c : components) {
        std::memcpy(p, c, 3);
        p += 3;
    }

    p += MakeHuffmanHeader(p, 0, 0);
    p += MakeHuffmanHeader(p, 1, 0);
    p += MakeHuffmanHeader(p, 0, 1);
    p += MakeHuffmanHeader(p, 1, 1);

    // The component ids must match those of the frame header. The byte after each id selects its
    // DC and AC tables, 0x00 or 0x11, and so relies on the four Huffman segments written above.
    const uint8_t sos[14] = {0xff, 0xda, 0, 12, 3, 0, 0x00, 1, 0x11, 2, 0x11, 0, 63, 0};
    std::memcpy(p, sos, sizeof sos);
    p += sizeof sos;
    return int(p - out);
}

int CJPEGScanner::GetSize(const uint8_t* data, size_t length, int* width, int* height)
{
    CByteReader r(data, length);
    while (r.Ok() && !r.Empty()) {
        if (r.U8() != 0xff)
            continue;
        const uint8_t marker = r.U8();
        if (r.Failed())
            break;
        // This marker has no length field; reading one would swallow the marker that follows.
        if (marker == 0xd8)
            continue;
        if (marker == 0xc0 || marker == 0xc1) {
            r.Skip(3);  // length, precision
            const int h = r.BE16();
            const int w = r.BE16();
            if (r.Failed() || !PictureFits(PictureFormat::kJPEG, w, h))
                return 0;
            *width = w;
            *height = h;
            return 1;
        }
        // The length includes its own two bytes, so a segment of 16 leaves 14 to skip. Jumping
        // over the contents keeps a 0xff 0xc0 pair inside a segment from passing for a frame
        // header.
        const uint16_t segment = r.BE16();
        if (segment > 2)
            r.Skip(segment - 2u);
    }
    return 0;
}
