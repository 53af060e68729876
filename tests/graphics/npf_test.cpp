/*
 * Builds small NPF images nibble by nibble and checks what the decoder paints, what it refuses and
 * what the encoder writes. Decoding tests turn a header, palette and hex stream into bytes with
 * MakeNPF, then let Decode paint into a Target, whose canary values show writes outside the image.
 * Encoding tests wrap the output in Encoded to look at the palette order and the end byte. The
 * round trips join both halves: pixels go through Encode and Decode and must come back equal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "graphics/NPF.h"

namespace {

// An NPF image from its header fields, palette and opcode stream written as hex nibbles.
std::vector<uint8_t> MakeNPF(int width, int height, const std::vector<uint32_t>& palette,
                             const std::string& nibbles)
{
    std::vector<uint8_t> out;
    // Header fields are 16 bits, low byte first: a width of 300 (0x012C) is stored as 2C 01.
    auto u16 = [&](unsigned v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    u16(unsigned(width));
    u16(unsigned(height));
    u16(1);
    u16(unsigned(palette.size()));
    for (uint32_t c : palette)
        for (int k = 0; k < 4; k++)
            out.push_back(uint8_t(c >> (8 * k)));
    std::string hex;
    for (char ch : nibbles)
        if (ch != ' ')
            hex += ch;
    // An odd number of nibbles is padded with a 0 in the last low half, so "0 1 1 0 F" becomes 01
    // 10 F0.
    if (hex.size() % 2)
        hex += '0';
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

const uint32_t kCanary = 0xDEADBEEF;

// A pixel buffer of pitch x rows with guard rows before and after it.
struct Target {
    // Rows are pitch pixels apart and the buffer holds rows + 2 of them: row 0 of the image starts
    // one pitch in, after the first guard row. Pixels and At both apply that offset, so callers
    // use image coordinates.
    int pitch, rows;
    std::vector<uint32_t> buf;
    Target(int p, int r) : pitch(p), rows(r), buf(size_t(p) * size_t(r + 2), kCanary) {}
    uint32_t* Pixels() { return buf.data() + pitch; }
    uint32_t At(int x, int y) const { return buf[size_t(pitch) * size_t(y + 1) + size_t(x)]; }
    // Looks at the two guard rows alone; columns between the image width and the pitch have to be
    // checked by the test itself.
    bool GuardsIntact() const
    {
        for (int i = 0; i < pitch; i++)
            if (buf[size_t(i)] != kCanary || buf[size_t(pitch) * size_t(rows + 1) + size_t(i)] != kCanary)
                return false;
        return true;
    }
};

int Decode(Target& t, const std::vector<uint8_t>& npf)
{
    NPFData src{npf.data(), int(npf.size())};
    return DecodeNPF(t.Pixels(), t.pitch, t.rows, src);
}

const std::vector<uint32_t> kPalette16 = {0xFF000000, 0xFF000011, 0xFF000022, 0xFF000033, 0xFF000044,
                                          0xFF000055, 0xFF000066, 0xFF000077, 0xFF000088, 0xFF000099,
                                          0xFF0000AA, 0xFF0000BB, 0xFF0000CC, 0xFF0000DD, 0xFF0000EE,
                                          0xFF0000FF};

// Entry i holds i in its low bits and i & 255 in the alpha byte, so entries stay distinct past
// 255: entry 43 is 0x2B00002B and entry 299 is 0x2B00012B.
std::vector<uint32_t> Palette(int n)
{
    std::vector<uint32_t> p;
    for (int i = 0; i < n; i++)
        p.push_back(0x01000000u * uint32_t(i & 255) + uint32_t(i));
    return p;
}

struct OpcodeCase {
    const char* name;
    int paletteSize;
    const char* stream;
    std::vector<int> indices;  // expected palette indices of the first pixels, row-major
};

}  // namespace

// One hand-built stream per opcode, in an image 8 pixels wide and 4 high (pitch 8), whose rest
// a run of entry 0 fills before the end.
TEST(NPFDecode, EachOpcode)
{
    // Spaces only separate fields. With a base, a literal is added to it: "D 28 5 3" sets base
    // 0x28 = 40 and paints entry 43. Runs take their index as it stands, so after the same base "0
    // 2 3" still paints entry 3 twice, while "5 1" gives 41. The palettes of 300 leave room for
    // indices that need more than 8 bits.
    const OpcodeCase cases[] = {
        {"run 4/4", 16, "0 3 5 F", {5, 5, 5}},
        {"run 4/8", 300, "1 2 C8 F", {200, 200}},
        {"run 4/12", 300, "2 2 12B F", {299, 299}},
        {"run 8/4", 16, "3 0A 7 F", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        {"run 8/12", 300, "4 09 12B F", {299, 299, 299, 299, 299, 299, 299, 299, 299}},
        {"one 4-bit literal", 16, "5 9 F", {9}},
        {"two 4-bit literals", 16, "6 1 E F", {1, 14}},
        {"one 8-bit literal", 300, "7 FA F", {250}},
        {"two 8-bit literals", 300, "8 10 FF F", {16, 255}},
        {"n 4-bit literals", 16, "9 3 4 5 6 F", {4, 5, 6}},
        {"n 8-bit literals", 300, "A 2 80 81 F", {128, 129}},
        {"n (8 bits) 8-bit literals", 300, "B 03 01 02 03 F", {1, 2, 3}},
        {"base 8 bits", 300, "D 28 5 3 F", {43}},
        {"base 12 bits", 300, "E 100 6 0 F F", {256, 271}},
        {"base back to 0", 300, "D 28 5 3 C 5 3 F", {43, 3}},
        {"runs ignore the base", 300, "D 28 0 2 3 5 1 F", {3, 3, 41}},
        {"count 0 paints nothing", 16, "0 0 4 5 2 F", {2}},
    };
    for (const OpcodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Target t(8, 4);
        auto palette = Palette(c.paletteSize);
        std::string stream = c.stream;
        ASSERT_EQ(stream.back(), 'F');
        // Just the final end opcode goes; in "E 100 6 0 F F" the first F is a literal and must
        // stay.
        stream.pop_back();
        char fill[16];
        // Fills the 32 pixels of the image exactly, because an early end is refused. After 3
        // painted pixels the text is "4 1D 000 F": a run of 29 of entry 0, then the end. The base
        // does not matter here since runs ignore it.
        std::snprintf(fill, sizeof fill, "4 %02X 000 F", unsigned(32 - c.indices.size()));
        ASSERT_EQ(Decode(t, MakeNPF(8, 4, palette, stream + fill)), 1);
        for (size_t i = 0; i < c.indices.size(); i++)
            EXPECT_EQ(t.At(int(i % 8), int(i / 8)), palette[size_t(c.indices[i])]) << "pixel " << i;
        size_t painted = c.indices.size();
        // An opcode that painted one pixel too many would shift the fill, and this pixel would
        // show it.
        EXPECT_EQ(t.At(int(painted % 8), int(painted / 8)), palette[0]) << "the opcode painted only its pixels";
        EXPECT_TRUE(t.GuardsIntact());
    }
}

TEST(NPFDecode, SmallestImages)
{
    Target t(4, 1);
    // Even a run of 0 pixels needs a valid index.
    EXPECT_EQ(Decode(t, MakeNPF(1, 1, {}, "0 0 0 F")), 0);
    EXPECT_EQ(t.At(0, 0), kCanary);
    // Nibbles 0, 1, 0, 15: one pixel of entry 0, then the end.
    auto npf = MakeNPF(1, 1, {0x11223344}, "");
    npf.push_back(0x01);
    npf.push_back(0x0F);
    EXPECT_EQ(Decode(t, npf), 1);
    EXPECT_EQ(t.At(0, 0), 0x11223344u);
    // The pitch is 4 but the image is 1 wide, so the next column is padding and keeps its canary.
    EXPECT_EQ(t.At(1, 0), kCanary);
}

TEST(NPFDecode, RunsWrapRowsAndSkipThePitch)
{
    // A run of 10 in an image 5 wide (pitch 8): rows 0 and 1, continuing on row 2.
    Target t(8, 3);
    // The runs are 2 of entry 1, 10 of entry 2 and 3 of entry 3, together 15 = 5 x 3 pixels. The
    // second starts at column 2, so it covers 3 pixels of row 0, all 5 of row 1 and 2 of row 2.
    ASSERT_EQ(Decode(t, MakeNPF(5, 3, kPalette16, "0 2 1 0 A 2 0 3 3 F")), 1);
    const int expect[3][5] = {{1, 1, 2, 2, 2}, {2, 2, 2, 2, 2}, {2, 2, 3, 3, 3}};
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(t.At(x, y), kPalette16[size_t(expect[y][x])]) << x << "," << y;
        for (int x = 5; x < 8; x++)
            EXPECT_EQ(t.At(x, y), kCanary) << "pitch column " << x;
    }
    // Literal groups wrap the same way.
    Target u(4, 2);
    // Five literals, 1 to 5, cross from row 0 to row 1 at width 3; the single literal 6 then
    // completes the 6 pixels.
    ASSERT_EQ(Decode(u, MakeNPF(3, 2, kPalette16, "9 5 1 2 3 4 5 5 6 F")), 1);
    EXPECT_EQ(u.At(2, 0), kPalette16[3]);
    EXPECT_EQ(u.At(0, 1), kPalette16[4]);
    EXPECT_EQ(u.At(2, 1), kPalette16[6]);
    EXPECT_EQ(u.At(3, 0), kCanary);
}

// Corrupt and hostile streams fail without writing outside the image.
TEST(NPFDecode, Refused)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> npf;
        int pitch, rows;
    };
    auto header = [](int w, int h) { return MakeNPF(w, h, kPalette16, "0 1 0 F"); };
    // Index cases sit just past the palette: 0x10 is 16 with 16 entries, and base 0x0F plus
    // literal 1 is 16 as well. Three literals in a 2-pixel row must fail although the pitch of 4
    // has room for them.
    std::vector<Case> cases = {
        {"width 4097", header(4097, 1), 4100, 1},
        {"width 0", header(0, 1), 4, 1},
        {"width above the pitch", header(9, 1), 8, 1},
        {"height 0", header(4, 0), 4, 1},
        {"height 4097", header(4, 4097), 4, 4097},
        {"more rows than the bitmap", header(4, 3), 4, 2},
        {"run index beyond the palette", MakeNPF(4, 1, kPalette16, "1 1 10 F"), 4, 1},
        {"literal index beyond the palette", MakeNPF(4, 1, {1, 2}, "5 2 F"), 4, 1},
        {"literal with base beyond the palette", MakeNPF(4, 1, kPalette16, "D 0F 5 1 F"), 4, 1},
        {"run after the last row", MakeNPF(4, 1, kPalette16, "0 4 1 0 1 1 F"), 4, 1},
        {"literal after the last row", MakeNPF(4, 1, kPalette16, "0 4 1 5 1 F"), 4, 1},
        {"run passes the last row", MakeNPF(4, 2, kPalette16, "3 FF 1 F"), 4, 2},
        {"literals pass the last row", MakeNPF(2, 1, kPalette16, "9 3 1 1 1 F"), 4, 1},
        {"stream without the end", MakeNPF(4, 1, kPalette16, "0 1 1"), 4, 1},
        {"stream ends inside a field", MakeNPF(4, 1, kPalette16, "4 1"), 4, 1},
        {"empty stream", MakeNPF(4, 1, kPalette16, ""), 4, 1},
        // The end opcode before the last pixel: at once, within the first row, on a row's
        // end, one pixel short.
        {"end at once", MakeNPF(4, 2, kPalette16, "F"), 4, 2},
        {"end at once, empty palette", MakeNPF(4, 2, {}, "F"), 4, 2},
        {"end within the first row", MakeNPF(4, 2, kPalette16, "0 3 1 F"), 4, 2},
        {"end after the first row", MakeNPF(4, 2, kPalette16, "0 4 1 F"), 4, 2},
        {"end one pixel short", MakeNPF(4, 2, kPalette16, "0 7 1 F"), 4, 2},
        {"end one pixel short, by literals", MakeNPF(3, 1, kPalette16, "6 1 2 F"), 4, 1},
    };
    auto seven = header(4, 1);
    // The header takes 8 bytes, so this one lacks the high byte of the palette count.
    seven.resize(7);
    cases.push_back({"7 bytes", seven, 4, 1});
    // A palette that claims more entries than the data holds.
    auto shortPalette = MakeNPF(4, 1, {1, 2, 3}, "");
    // Byte 6 is the low byte of the palette count: the header now claims 200 entries while 12
    // bytes, three entries, follow.
    shortPalette[6] = 200;
    cases.push_back({"palette passes the data", shortPalette, 4, 1});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target t(c.pitch, c.rows);
        EXPECT_EQ(Decode(t, c.npf), 0);
        EXPECT_TRUE(t.GuardsIntact());
    }
}

// Every prefix of a valid image is refused, and neither its bytes nor the bitmap are passed:
// each prefix is an allocation of its own, so the sanitizer sees an over-read.
TEST(NPFDecode, EveryPrefixIsRefusedInsideItsBytes)
{
    // The first two images together use every opcode, so prefixes end inside each kind of field.
    // Each stream paints its image exactly, 32, 8 and 3 pixels, and thus decodes when whole.
    const std::vector<std::vector<uint8_t>> images = {
        MakeNPF(8, 4, kPalette16, "0 8 1 1 2 0F 5 3 6 4 5 7 06 8 07 08 9 2 1 2 A 2 03 04 B 02 05 06 D 02 5 1 C 2 9 00A F"),
        MakeNPF(4, 2, Palette(300), "E 100 5 2 C 4 03 12B 3 04 5 F"),
        MakeNPF(3, 1, kPalette16, "B 03 01 02 03 F"),
    };
    for (const std::vector<uint8_t>& npf : images) {
        NPFData whole{npf.data(), int(npf.size())};
        int w = 0, h = 0;
        ASSERT_EQ(1, GetNPFSize(whole, &w, &h));
        std::vector<uint32_t> full(size_t(w) * size_t(h));
        ASSERT_EQ(1, DecodeNPF(full.data(), w, h, whole)) << npf.size();
        for (size_t n = 0; n < npf.size(); ++n) {
            SCOPED_TRACE(n);
            std::vector<uint8_t> prefix(npf.begin(), npf.begin() + long(n));
            std::vector<uint32_t> pixels(size_t(w) * size_t(h));
            EXPECT_EQ(0, DecodeNPF(pixels.data(), w, h, NPFData{prefix.data(), int(n)}));
            int pw = -1, ph = -1;
            // The size needs just the first 4 bytes, width and height, so it is already known for
            // prefixes that the decoder refuses.
            EXPECT_EQ(n >= 4 ? 1 : 0, GetNPFSize(NPFData{prefix.data(), int(n)}, &pw, &ph));
        }
    }
}

TEST(NPFDecode, Size)
{
    auto npf = MakeNPF(300, 7, kPalette16, "F");
    int w = 0, h = 0;
    EXPECT_EQ(GetNPFSize(NPFData{npf.data(), int(npf.size())}, &w, &h), 1);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(GetNPFSize(NPFData{npf.data(), 3}, &w, &h), 0);
    // The failed call has replaced the 300 of the earlier one with 0.
    EXPECT_EQ(w, 0);
}

namespace {

struct Encoded {
    std::vector<uint8_t> bytes;
    int paletteCount() const { return bytes[6] | bytes[7] << 8; }
    // Entries start after the 8-byte header and are 4 bytes each, low byte first; the index is not
    // checked against the palette count.
    uint32_t palette(int i) const
    {
        const uint8_t* p = bytes.data() + 8 + 4 * i;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
};

Encoded Encode(const std::vector<uint32_t>& px, int w, int h, int step, int flags = 0)
{
    NPFBuffer out;
    // A fatal assertion cannot be used in a function that returns a value, so a failed encode can
    // yield empty bytes; callers that index them should check for that first.
    EXPECT_EQ(EncodeNPF(px.data(), w, h, step, flags, &out), 1);
    Encoded e;
    if (out.data) {
        e.bytes.assign(out.data, out.data + out.length);
        // The encoder hands over an array the caller owns; it is freed once its bytes are copied.
        delete[] out.data;
    }
    return e;
}

}  // namespace

TEST(NPFEncode, PaletteOrderedByRunCount)
{
    // A: one long run of 6 pixels; B: three single pixels. B is used by more runs.
    const uint32_t A = 0xFF0000AA, B = 0xFF0000BB, C = 0xFF0000CC;
    // Runs in order are A x 6, B, C, B, C, B, A. By pixels A would lead with 7, but by runs B has
    // 3 against 2 each for A and C.
    std::vector<uint32_t> px = {A, A, A, A, A, A, B, C, B, C, B, A};
    Encoded e = Encode(px, 12, 1, 12);
    ASSERT_EQ(e.paletteCount(), 3);
    EXPECT_EQ(e.palette(0), B);  // 3 runs
    // A and C tie with 2 runs each.
    EXPECT_TRUE((e.palette(1) == A && e.palette(2) == C) || (e.palette(1) == C && e.palette(2) == A));
    EXPECT_EQ(e.bytes[4], 1) << "version";
}

TEST(NPFEncode, EndByte)
{
    // One run (opcode, count, index: 3 nibbles) leaves a nibble pending: it shares the end byte.
    Encoded odd = Encode({7, 7, 7}, 3, 1, 3);
    ASSERT_FALSE(odd.bytes.empty());
    EXPECT_EQ(odd.bytes.back() & 15, 15);
    // Header 8, one palette entry 4, and 2 bytes for the four nibbles of run and end.
    EXPECT_EQ(odd.bytes.size(), size_t(8 + 4 + 2));
    // Two runs (6 nibbles) end on a byte boundary: the last byte is 0xF0.
    Encoded even = Encode({7, 7, 7, 9, 9}, 5, 1, 5);
    ASSERT_FALSE(even.bytes.empty());
    EXPECT_EQ(even.bytes.back(), 0xF0);
    // Header 8, two palette entries 8, then 3 bytes of runs and a whole byte for the end.
    EXPECT_EQ(even.bytes.size(), size_t(8 + 8 + 4));
}

TEST(NPFEncode, Refused)
{
    uint32_t px[4] = {1, 2, 3, 4};
    // Starts with a non-null pointer so that the null checks below prove a refusal clears it. It
    // points at the local array and must not be deleted.
    NPFBuffer out{reinterpret_cast<uint8_t*>(px), 99};
    EXPECT_EQ(EncodeNPF(px, 0, 1, 4, 0, &out), 0);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(EncodeNPF(px, 2, 0, 2, 0, &out), 0);
    EXPECT_EQ(EncodeNPF(px, 4, 1, 2, 0, &out), 0) << "step below the width";
    // More distinct colours than run instructions can address.
    std::vector<uint32_t> many(4096 * 3);
    // Values 0 to 4096 make 4097 colours, one more than a 12-bit index (0 to 4095) can reach.
    for (size_t i = 0; i < many.size(); i++)
        many[i] = uint32_t(i % 4097);
    EXPECT_EQ(EncodeNPF(many.data(), 4096, 3, 4096, 0, &out), 0);
    EXPECT_EQ(out.data, nullptr);
}

// Encode, then decode into a bitmap-like buffer, over a table of images.
TEST(NPFRoundTrip, Images)
{
    struct Image {
        const char* name;
        int w, h;
        std::vector<uint32_t> px;
    };
    // The fixed seed and the left-to-right evaluation of the braced list below give the noise
    // images the same pixels in each run; inserting an image that draws from rng changes those
    // after it.
    std::mt19937 rng(12345);
    auto make = [&](const char* name, int w, int h, auto gen) {
        Image im{name, w, h, std::vector<uint32_t>(size_t(w) * size_t(h))};
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                im.px[size_t(y) * size_t(w) + size_t(x)] = gen(x, y);
        return im;
    };
    // Sizes and colour counts reach the format's limits. In "long runs across rows" 60 equal rows
    // of 5 make runs of 300, more than an 8-bit count can hold. "noise of 4096" draws from as many
    // colours as 12-bit indices can address, and "wide" and "tall" have the largest side.
    std::vector<Image> images = {
        make("1x1", 1, 1, [](int, int) { return 0x80402010u; }),
        make("one colour", 37, 23, [](int, int) { return 0xFF123456u; }),
        make("long runs across rows", 5, 200, [](int, int y) { return uint32_t(y / 60); }),
        make("horizontal gradient", 256, 4, [](int x, int) { return 0xFF000000u | uint32_t(x); }),
        make("vertical stripes", 33, 9, [](int x, int) { return uint32_t(x & 1) * 0xFFFFFFu; }),
        make("noise of 16", 61, 17, [&](int, int) { return uint32_t(rng() % 16) * 0x01010101u; }),
        make("noise of 300", 64, 64, [&](int, int) { return uint32_t(rng() % 300) * 0x10001u; }),
        make("noise of 4096", 128, 128, [&](int, int) { return uint32_t(rng() % 4096) * 7919u; }),
        make("indices climbing", 200, 30,
             [](int x, int y) { return uint32_t((x * 13 + y * 7) % 1200) | 0xFF000000u; }),
        make("mixed runs and literals", 100, 40,
             [&](int x, int y) { return (x / 10 + y) % 3 == 0 ? uint32_t(rng() % 40) : 0xFFFFFFFFu; }),
        make("wide", 4096, 2, [](int x, int y) { return uint32_t((x / 300 + y) % 5); }),
        make("tall", 1, 4096, [](int, int y) { return uint32_t(y % 3); }),
    };
    for (const Image& im : images) {
        SCOPED_TRACE(im.name);
        Encoded e = Encode(im.px, im.w, im.h, im.w);
        ASSERT_FALSE(e.bytes.empty());
        // The source rows are packed, but the target pitch is rounded up to a multiple of 4, 37
        // becoming 40, so the two are compared by coordinates.
        int pitch = (im.w + 3) & ~3;
        Target t(pitch, im.h);
        ASSERT_EQ(Decode(t, e.bytes), 1);
        for (int y = 0; y < im.h; y++)
            for (int x = 0; x < im.w; x++)
                ASSERT_EQ(t.At(x, y), im.px[size_t(y) * size_t(im.w) + size_t(x)]) << x << "," << y;
        EXPECT_TRUE(t.GuardsIntact());
    }
}

TEST(NPFRoundTrip, RowStepAndTransparency)
{
    // Rows 6 pixels apart, 4 wide; flags bit 0 turns every alpha-0 pixel into 0.
    std::vector<uint32_t> px = {0x00FF0000, 0xFF00FF00, 0x00000001, 0xFF000000, 9, 9,
                                0x000000FF, 0x00ABCDEF, 0xFF00FF00, 0xFF00FF00, 9, 9};
    Encoded e = Encode(px, 4, 2, 6, 1);
    Target t(4, 2);
    ASSERT_EQ(Decode(t, e.bytes), 1);
    const uint32_t expect[8] = {0, 0xFF00FF00, 0, 0xFF000000, 0, 0, 0xFF00FF00, 0xFF00FF00};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(t.At(i % 4, i / 4), expect[i]) << i;
    // Four different alpha-0 colours inside the image collapse into the single entry 0, which
    // joins the two opaque ones.
    EXPECT_EQ(e.paletteCount(), 3);
}
