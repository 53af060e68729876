/*
 * Computes an MD5 digest over bytes that may arrive in pieces. Update collects them in a 64-byte
 * buffer and hands full blocks to Transform, which folds each into the four state words; Final
 * pads the remainder, appends the bit length and writes the digest. The order is Init (the
 * constructor runs it), Update as often as needed, then Final; after that the object takes new
 * data only once Init has run again.
 */
#include "foundation/MD5.h"

#include "foundation/ByteOrder.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The shifts in kShift run from 4 to 23, so 32 - n stays below 32; n = 0 would make the right
// shift undefined.
inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

MD5Hash::MD5Hash() { Init(); }

void MD5Hash::Init()
{
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    count[0] = count[1] = 0;
    std::memset(buffer, 0, sizeof buffer);
    std::memset(digest, 0, sizeof digest);
    final = 0;
}

void MD5Hash::Encode(uint8_t* out, const uint32_t* in, unsigned words)
{
    for (unsigned i = 0; i < words; ++i)
        PutLE32(out + 4 * i, in[i]);
}

void MD5Hash::Decode(uint32_t* out, const uint8_t* in, unsigned words)
{
    for (unsigned i = 0; i < words; ++i)
        out[i] = GetLE32(in + 4 * i);
}

void MD5Hash::Transform(const uint8_t block[64])
{
    uint32_t x[16];
    Decode(x, block, 16);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Each round reads all 16 words in its own order g; for i = 19 that is (5 * 19 + 1) & 15 = 0.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        int round = i / 16;
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) & 15; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
        default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        uint32_t next = b + Rotl(a + f + kT[i] + x[g], kShift[round][i & 3]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state, not replacing it, chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Hash::Update(const uint8_t* data, unsigned length)
{
    if (final || !data || !length)
        return;
    unsigned index = (count[0] >> 3) & 63;
    uint32_t bits = static_cast<uint32_t>(length) << 3;
    count[0] += bits;
    // A sum smaller than its addend means the low word wrapped. The shift by 29 below recovers the
    // three length bits lost by << 3.
    if (count[0] < bits)
        ++count[1];
    count[1] += static_cast<uint32_t>(length) >> 29;

    unsigned room = 64 - index;
    unsigned i = 0;
    if (length >= room) {
        std::memcpy(buffer + index, data, room);
        Transform(buffer);
        for (i = room; i + 63 < length; i += 64)
            Transform(data + i);
        index = 0;
    }
    std::memcpy(buffer + index, data + i, length - i);
}

void MD5Hash::Final()
{
    if (final)
        return;
    uint8_t bits[8];
    // Saved before padding, because the Update calls below advance count too.
    Encode(bits, count, 2);
    static const uint8_t kPad[64] = {0x80};
    unsigned index = (count[0] >> 3) & 63;
    // Leaves 8 bytes for the length at the end of a block: index 55 pads 1 byte, index 56 needs 64
    // and runs into the next block.
    unsigned padLen = index < 56 ? 56 - index : 120 - index;
    Update(kPad, padLen);
    Update(bits, 8);
    Encode(digest, state, 4);
    std::memset(buffer, 0, sizeof buffer);
    // Must come after the Update calls, which ignore data once this is set.
    final = 1;
}

char* MD5Hash::GetHexDigest() const
{
    char* out = new char[33];
    out[0] = 0;
    if (!final)
        return out;
    // Each call's terminator is overwritten by the next; the last one lands in out[32].
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return out;
}
