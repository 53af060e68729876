#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "png_writer.h"
#include "foundation/Budgets.h"
#include "graphics/AlphaDIB.h"
#include "graphics/DIBDC32.h"
#include "graphics/PNGDecode.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSuite = fs::path(OVIX_TEST_DATA) / "pngsuite";

// The reference: a flat JSON array of integers.
std::vector<int> ReadReference(const fs::path& p)
{
    std::vector<uint8_t> text = ReadFileBytes(p);
    std::vector<int> values;
    int v = 0;
    bool in = false;
    for (uint8_t c : text) {
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            in = true;
        } else if (in) {
            values.push_back(v);
            v = 0;
            in = false;
        }
    }
    return values;
}

// Grey and RGB images with a transparency chunk: their transparency is not applied.
const std::set<std::string> kOpaqueTrns = {"tbbn0g04", "tbbn2c16", "tbgn2c16", "tbrn2c08", "tbwn0g16"};

std::vector<fs::path> SuiteFiles(bool corrupt)
{
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kSuite)) {
        std::string name = e.path().filename().string();
        if (e.path().extension() == ".png" && (name[0] == 'x') == corrupt)
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Every valid PngSuite image decodes to its reference, premultiplied where it has alpha.
// 16-bit samples keep their high byte, so 16-bit references are compared shifted right by 8.
TEST(PNGDecode, PngSuiteMatchesReferences)
{
    auto files = SuiteFiles(false);
    ASSERT_GT(files.size(), 150u);
    for (const fs::path& file : files) {
        const std::string name = file.stem().string();
        SCOPED_TRACE(name);
        std::vector<uint8_t> data = ReadFileBytes(file);
        std::vector<int> ref = ReadReference(kSuite / (name + ".json"));
        ASSERT_FALSE(ref.empty());
        DibPtr dib(DecodePNGToAlphaDIB(data.data(), int(data.size())));
        ASSERT_TRUE(dib);

        const int colourType = name[4] - '0';
        const bool sixteen = name.compare(6, 2, "16") == 0;
        const bool alpha = colourType == 3 || colourType == 4 || colourType == 6;
        const bool opaque = kOpaqueTrns.count(name) != 0;
        const int w = dib->GetLogicalWidth(), h = dib->GetHeight();
        ASSERT_EQ(size_t(w) * size_t(h) * 4, ref.size());
        int mismatches = 0;
        for (int y = 0; y < h && mismatches < 5; y++) {
            for (int x = 0; x < w; x++) {
                const int* r = &ref[(size_t(y) * size_t(w) + size_t(x)) * 4];
                int c[4];
                for (int k = 0; k < 4; k++)
                    c[k] = sixteen ? r[k] >> 8 : r[k];
                if (opaque)
                    c[3] = 255;
                if (alpha)
                    for (int k = 0; k < 3; k++)
                        c[k] = (c[k] * c[3]) >> 8;
                const uint32_t want = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
                const uint32_t got = PixelAt(dib.get(), x, y);
                if (got != want) {
                    ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << got << " want " << want;
                    if (++mismatches >= 5)
                        break;
                }
            }
        }
    }
}

// Corrupt files, and valid files cut short inside their image data, give null without aborting.
TEST(PNGDecode, CorruptAndTruncatedGiveNull)
{
    for (const fs::path& file : SuiteFiles(true)) {
        SCOPED_TRACE(file.filename().string());
        std::vector<uint8_t> data = ReadFileBytes(file);
        EXPECT_EQ(DecodePNGToAlphaDIB(data.data(), int(data.size())), nullptr);
        EXPECT_EQ(LoadPNGFromMemory(data.data(), int(data.size()), 0), nullptr);
    }
    for (const char* name : {"basn6a08", "basi3p02", "basn0g16", "oi9n2c16"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> data = ReadFileBytes(kSuite / (std::string(name) + ".png"));
        // Up to the last 8 bytes of compressed image data (the zlib check sum may be missing).
        size_t total = 0, limit = 0;
        for (size_t pos = 8; pos + 8 <= data.size();) {
            size_t len = size_t(data[pos]) << 24 | size_t(data[pos + 1]) << 16 | size_t(data[pos + 2]) << 8 | data[pos + 3];
            if (std::memcmp(&data[pos + 4], "IDAT", 4) == 0)
                total += len;
            pos += 12 + len;
        }
        for (size_t pos = 8, seen = 0; pos + 8 <= data.size();) {
            size_t len = size_t(data[pos]) << 24 | size_t(data[pos + 1]) << 16 | size_t(data[pos + 2]) << 8 | data[pos + 3];
            if (std::memcmp(&data[pos + 4], "IDAT", 4) == 0) {
                if (seen + len + 8 >= total) {
                    limit = pos + 8 + (total - 8 - seen);
                    break;
                }
                seen += len;
            }
            pos += 12 + len;
        }
        ASSERT_GT(limit, 0u);
        for (size_t n = 0; n < limit; n += 1 + n / 8) {
            CAlphaDIB* dib = DecodePNGToAlphaDIB(data.data(), int(n));
            EXPECT_EQ(dib, nullptr) << "length " << n;
            delete dib;
        }
    }
    EXPECT_EQ(DecodePNGToAlphaDIB(nullptr, 0), nullptr);
    // A chunk that claims far more data than the file holds.
    std::vector<uint8_t> huge = ReadFileBytes(fs::path(OVIX_TEST_DATA) / "fuzz" / "png" / "huge_chunk_length.png");
    ASSERT_FALSE(huge.empty());
    EXPECT_EQ(DecodePNGToAlphaDIB(huge.data(), int(huge.size())), nullptr);
    const uint8_t notPng[12] = {0x89, 'P', 'N', 'H', 13, 10, 26, 10, 0, 0, 0, 0};
    EXPECT_EQ(DecodePNGToAlphaDIB(notPng, 12), nullptr);
}

TEST(PNGDecode, SizeLimit)
{
    std::vector<uint8_t> grey(8001, 0x80);
    auto wide = WritePNG(8001, 1, PNG_FORMAT_GRAY, grey);
    EXPECT_EQ(DecodePNGToAlphaDIB(wide.data(), int(wide.size())), nullptr);
    EXPECT_EQ(LoadPNGFromMemory(wide.data(), int(wide.size()), 0), nullptr);
    auto tall = WritePNG(1, 8001, PNG_FORMAT_GRAY, grey);
    EXPECT_EQ(DecodePNGToAlphaDIB(tall.data(), int(tall.size())), nullptr);
    std::vector<uint8_t> limit(8000, 0x40);
    auto edge = WritePNG(8000, 1, PNG_FORMAT_GRAY, limit);
    DibPtr dib(DecodePNGToAlphaDIB(edge.data(), int(edge.size())));
    ASSERT_TRUE(dib);
    EXPECT_EQ(PixelAt(dib.get(), 7999, 0), 0xFF404040u);
}

// The unpremultiplied loader: alpha images as CAlphaDIB, opaque ones as a plain bitmap.
TEST(PNGDecode, LoadFromMemoryKeepsColours)
{
    std::vector<uint8_t> rgba = {200, 100, 50, 128, 255, 255, 255, 255, 10, 20, 30, 0};
    auto withAlpha = WritePNG(3, 1, PNG_FORMAT_RGBA, rgba);
    DibPtr a(LoadPNGFromMemory(withAlpha.data(), int(withAlpha.size()), 0));
    ASSERT_TRUE(a);
    ASSERT_NE(a->GetAlphaDIB(), nullptr);
    EXPECT_EQ(PixelAt(a.get(), 0, 0), 0x803264C8u);
    EXPECT_EQ(PixelAt(a.get(), 1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(a.get(), 2, 0), 0x001E140Au);
    EXPECT_EQ(a->GetWidth(), 4) << "the pitch";
    EXPECT_EQ(PixelAt(a.get(), 3, 0), 0u) << "the column beyond the width is transparent";

    // The premultiplying decoder on the same file.
    DibPtr p(DecodePNGToAlphaDIB(withAlpha.data(), int(withAlpha.size())));
    ASSERT_TRUE(p);
    EXPECT_EQ(PixelAt(p.get(), 0, 0), 0x80193264u);
    EXPECT_EQ(PixelAt(p.get(), 1, 0), 0xFFFEFEFEu) << "premultiplying turns 255 into 254";
    EXPECT_EQ(PixelAt(p.get(), 2, 0), 0u);

    std::vector<uint8_t> rgb = {1, 2, 3, 250, 251, 252};
    auto opaque = WritePNG(2, 1, PNG_FORMAT_RGB, rgb);
    DibPtr o(LoadPNGFromMemory(opaque.data(), int(opaque.size()), 0));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->GetAlphaDIB(), nullptr);
    EXPECT_EQ(PixelAt(o.get(), 0, 0), 0xFF030201u);
    EXPECT_EQ(PixelAt(o.get(), 1, 0), 0xFFFCFBFAu);
}

TEST(PNGDecode, LoadPNGImageWrapsTheBitmap)
{
    std::vector<uint8_t> data = ReadFileBytes(kSuite / "basn2c08.png");
    CDIBDC32* item = LoadPNGImage(data.data(), int(data.size()));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetWidth(), 32);
    EXPECT_EQ(item->GetHeight(), 32);
    EXPECT_EQ(item->GetRefCount(), 1);
    ASSERT_NE(item->GetBitmap(), nullptr);
    EXPECT_NE(item->GetBitmap()->GetAlphaDIB(), nullptr);
    EXPECT_EQ(item->Release(), 0);
    EXPECT_EQ(LoadPNGImage(data.data(), 20), nullptr);
}

namespace {

// Writes rows of RGBA through libpng's writer and our write callback into block.
size_t WriteThroughCallback(std::vector<uint8_t>& block, int w, int h, const std::vector<uint8_t>& rgba)
{
    PNGMemorySource dst{block.data(), int(block.size()), 0};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &dst, WritePNGToMemory, nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; y++)
        png_write_row(png, rgba.data() + size_t(y) * size_t(w) * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return dst.position;
}

}  // namespace

TEST(PNGDecode, WriteCallbackStaysInItsBlock)
{
    const std::vector<uint8_t> rgba = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255,
                                       1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255};
    std::vector<uint8_t> block(4096, 0xEE);
    const size_t n = WriteThroughCallback(block, 3, 2, rgba);
    ASSERT_GT(n, 50u);
    DibPtr dib(LoadPNGFromMemory(block.data(), int(n), 0));
    ASSERT_TRUE(dib);
    EXPECT_EQ(PixelAt(dib.get(), 2, 1), 0xFF090807u);

    // A block too small: the writer fills it and goes no further.
    std::vector<uint8_t> small(40, 0xEE);
    small.resize(30);
    EXPECT_EQ(WriteThroughCallback(small, 3, 2, rgba), 30u);
    EXPECT_EQ(std::memcmp(small.data(), block.data(), 30), 0);
}

TEST(PNGDecode, ImagesTheDataCannotHoldAreRefusedEarly)
{
    // A valid 7999 x 7999 header with a few bytes of image data: refused before the bitmap
    // (256 MB) is allocated. A real image of that size compresses no better than 1032:1.
    std::vector<uint8_t> data = ReadFileBytes(kSuite / "basn6a08.png");
    data[16] = 0, data[17] = 0, data[18] = 0x1F, data[19] = 0x3F;  // width 7999
    data[20] = 0, data[21] = 0, data[22] = 0x1F, data[23] = 0x3F;  // height 7999
    // IHDR's CRC over the changed fields.
    uint32_t crc = uint32_t(crc32(0, data.data() + 12, 17));
    for (int i = 0; i < 4; i++)
        data[29 + i] = uint8_t(crc >> (24 - 8 * i));
    EXPECT_EQ(DecodePNGToAlphaDIB(data.data(), int(data.size())), nullptr);
}

namespace {

// The PNG with one more chunk right after its header chunk, its CRC right.
std::vector<uint8_t> WithChunk(const std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> chunk;
    const uint32_t n = uint32_t(body.size());
    for (int i = 0; i < 4; i++)
        chunk.push_back(uint8_t(n >> (24 - 8 * i)));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    const uint32_t crc = uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4)));
    for (int i = 0; i < 4; i++)
        chunk.push_back(uint8_t(crc >> (24 - 8 * i)));
    // After the signature and IHDR.
    std::vector<uint8_t> out(png.size() + chunk.size());
    std::memcpy(out.data(), png.data(), 33);
    std::memcpy(out.data() + 33, chunk.data(), chunk.size());
    std::memcpy(out.data() + 33 + chunk.size(), png.data() + 33, png.size() - 33);
    return out;
}

}  // namespace

// The chunks the decode does not use are skipped, never buffered at the length they claim:
// an 82-byte file whose sPLT claims 2 GB (cut after its type) asked libpng for all of it, and
// the images below carry a few MB of text, profile or private chunk and still decode.
TEST(PNGDecode, UnusedChunksAreSkippedWithoutBuffering)
{
    const std::vector<uint8_t> cut = ReadFileBytes(fs::path(OVIX_TEST_DATA) / "fuzz" / "png" / "png-chunk-claims-2gb.bin");
    ASSERT_EQ(cut.size(), 82u);
    EXPECT_EQ(DecodePNGToAlphaDIB(cut.data(), int(cut.size())), nullptr);
    EXPECT_LT(PNGLargestWorkRequest(), size_t(1) << 20);
    EXPECT_EQ(LoadPNGFromMemory(cut.data(), int(cut.size()), 0), nullptr);
    EXPECT_LT(PNGLargestWorkRequest(), size_t(1) << 20);

    const std::vector<uint8_t> grey(16 * 16, 0x55);
    const std::vector<uint8_t> plain = WritePNG(16, 16, PNG_FORMAT_GRAY, grey);
    ASSERT_FALSE(plain.empty());
    std::vector<uint8_t> text(size_t(3) << 20, 'a');
    text[0] = 'k', text[1] = 0;  // keyword "k"
    std::vector<uint8_t> splt(size_t(3) << 20, 0);
    splt[0] = 'p', splt[1] = 0, splt[2] = 8;  // name "p", 8-bit entries of 6 bytes
    std::vector<uint8_t> iccp = {'p', 0, 0};  // name "p", deflate, then the stream
    iccp.resize(size_t(3) << 20, 0x78);
    std::vector<uint8_t> big(size_t(3) << 20, 7);
    for (auto [type, body] : {std::pair{"tEXt", &text}, {"sPLT", &splt}, {"iCCP", &iccp}, {"prVt", &big}}) {
        SCOPED_TRACE(type);
        const std::vector<uint8_t> png = WithChunk(plain, type, *body);
        DibPtr dib(DecodePNGToAlphaDIB(png.data(), int(png.size())));
        ASSERT_TRUE(dib);
        EXPECT_EQ(PixelAt(dib.get(), 15, 15), 0xFF555555u);
        EXPECT_LT(PNGLargestWorkRequest(), size_t(1) << 20);
    }
}

// libpng's own memory is bounded by what it holds at once in a read, not request by request:
// an 8000-pixel row of 16-bit RGBA needs two row buffers of about 64 kB, each below a bound of
// 100 kB and together past it, so that read is refused while a narrower one decodes.
TEST(PNGDecode, LibpngsMemoryIsBoundedPerRead)
{
    const int w = 8000;
    const std::vector<uint8_t> wide(size_t(w) * 8, 0x80);
    const std::vector<uint8_t> png = WritePNG(w, 1, PNG_FORMAT_LINEAR_RGB_ALPHA, wide);
    const std::vector<uint8_t> narrow = WritePNG(w / 4, 1, PNG_FORMAT_LINEAR_RGB_ALPHA, wide);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(narrow.empty());
    DibPtr whole(DecodePNGToAlphaDIB(png.data(), int(png.size())));
    EXPECT_TRUE(whole);
    const size_t largest = PNGLargestWorkRequest();
    EXPECT_GT(largest, size_t(w) * 8);

    const size_t bound = 100000;
    ASSERT_LT(largest, bound);
    SetPNGWorkBytes(bound);
    DibPtr refused(DecodePNGToAlphaDIB(png.data(), int(png.size())));
    EXPECT_FALSE(refused);
    EXPECT_LT(PNGLargestWorkRequest(), bound);
    DibPtr fits(DecodePNGToAlphaDIB(narrow.data(), int(narrow.size())));
    EXPECT_TRUE(fits);
    SetPNGWorkBytes(size_t(budgets::kPNGWorkBytes));
}
