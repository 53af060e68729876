#include <gtest/gtest.h>

#include <gif_lib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "trace_capture.h"
#include "graphics/AlphaDIB.h"
#include "graphics/GIFDecode.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(OVIX_TEST_DATA) / "gif";

DibPtr Decode(const std::vector<uint8_t>& data, int alphaFlag)
{
    return DibPtr(DecodeGIF(data.data(), int(data.size()), alphaFlag));
}

// The last image of a file as giflib decodes it.
struct Reference {
    int width = 0, height = 0, transparent = -1;
    std::vector<uint8_t> indices;
    uint32_t colours[256] = {};
};

struct MemoryReader {
    const std::vector<uint8_t>* data;
    size_t pos;
};

int ReadMemory(GifFileType* gif, GifByteType* out, int n)
{
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    int k = int(std::min<size_t>(size_t(n), r->data->size() - r->pos));
    std::copy_n(r->data->data() + r->pos, k, out);
    r->pos += size_t(k);
    return k;
}

bool GiflibDecode(const std::vector<uint8_t>& data, Reference& ref)
{
    MemoryReader reader{&data, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
    if (!gif)
        return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (ok) {
        const int last = gif->ImageCount - 1;
        const SavedImage& im = gif->SavedImages[last];
        ref.width = im.ImageDesc.Width;
        ref.height = im.ImageDesc.Height;
        ref.indices.assign(im.RasterBits, im.RasterBits + size_t(ref.width) * size_t(ref.height));
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        if (map) {
            for (int i = 0; i < map->ColorCount && i < 256; i++)
                ref.colours[i] = uint32_t(map->Colors[i].Red) | uint32_t(map->Colors[i].Green) << 8 |
                                 uint32_t(map->Colors[i].Blue) << 16;
        } else {
            for (int i = 0; i < 256; i++)
                ref.colours[i] = uint32_t(i) * 0x010101u;
        }
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, last, &gcb) == GIF_OK)
            ref.transparent = gcb.TransparentColor;
    }
    DGifCloseFile(gif, &error);
    return ok;
}

// What the decoder must give for a reference image, padding columns included.
uint32_t Expected(const Reference& ref, int x, int y, int alphaFlag)
{
    int index;
    if (x < ref.width)
        index = ref.indices[size_t(y) * size_t(ref.width) + size_t(x)];
    else
        index = (alphaFlag && ref.transparent >= 1) ? ref.transparent : 0;
    if (!alphaFlag)
        return ref.colours[index];
    return index == ref.transparent ? 0u : ref.colours[index] | 0xFF000000u;
}

std::vector<fs::path> Files(bool bad)
{
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kDir))
        if (e.path().extension() == ".gif" && (e.path().filename().string().rfind("bad_", 0) == 0) == bad)
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Files made by ImageMagick and by the generator script (interlaced, transparent, local
// colour tables, several frames, deferred clears), decoded by giflib as the reference.
TEST(GIFDecode, MatchesGiflib)
{
    auto files = Files(false);
    ASSERT_GE(files.size(), 13u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::vector<uint8_t> data = ReadFileBytes(file);
        Reference ref;
        ASSERT_TRUE(GiflibDecode(data, ref));
        for (int alphaFlag = 0; alphaFlag <= 1; alphaFlag++) {
            SCOPED_TRACE(alphaFlag);
            DibPtr dib = Decode(data, alphaFlag);
            ASSERT_TRUE(dib);
            EXPECT_EQ(dib->GetAlphaDIB() != nullptr, alphaFlag == 1);
            const int stride = (ref.width + 3) & ~3;
            ASSERT_EQ(dib->GetWidth(), stride);
            ASSERT_EQ(dib->GetHeight(), ref.height);
            int bad = 0;
            for (int y = 0; y < ref.height && bad < 5; y++)
                for (int x = 0; x < stride && bad < 5; x++)
                    if (PixelAt(dib.get(), x, y) != Expected(ref, x, y, alphaFlag)) {
                        ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << PixelAt(dib.get(), x, y)
                                      << " want " << Expected(ref, x, y, alphaFlag);
                        bad++;
                    }
        }
    }
}

TEST(GIFDecode, PaddingColumns)
{
    // Width 5: a bitmap 8 wide. Transparent index 3: with alpha the extra columns are
    // transparent; without, they take the colour of index 0.
    auto data = ReadFileBytes(kDir / "transparent3.gif");
    DibPtr alpha = Decode(data, 1);
    ASSERT_TRUE(alpha);
    ASSERT_EQ(alpha->GetWidth(), 8);
    DibPtr plain = Decode(data, 0);
    ASSERT_TRUE(plain);
    uint32_t colour0 = PixelAt(plain.get(), 0, 0);
    for (int y = 0; y < 2; y++)
        for (int x = 5; x < 8; x++) {
            EXPECT_EQ(PixelAt(alpha.get(), x, y), 0u);
            EXPECT_EQ(PixelAt(plain.get(), x, y), colour0);
        }
    EXPECT_EQ(PixelAt(alpha.get(), 3, 0), 0u) << "index 3 is transparent";
    EXPECT_EQ(PixelAt(alpha.get(), 0, 0) >> 24, 255u);
}

TEST(GIFDecode, InterlacedThreeRows)
{
    // Rows arrive as 0, 2, 1; the file holds indices 0..14 in display order.
    auto data = ReadFileBytes(kDir / "interlace3.gif");
    std::unique_ptr<CGIFDecoder> gif(CGIFDecoder::Parse(data.data(), int(data.size()), 0));
    ASSERT_TRUE(gif);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(gif->GetIndices()[y * gif->GetStride() + x], y * 5 + x);
}

TEST(GIFDecode, GreyWithoutColourTable)
{
    auto data = ReadFileBytes(kDir / "nogct.gif");
    DibPtr dib = Decode(data, 0);
    ASSERT_TRUE(dib);
    for (int x = 0; x < 9; x++) {
        uint32_t g = uint32_t(x * 28 + 3) & 255;
        EXPECT_EQ(PixelAt(dib.get(), x, 1), g * 0x010101u);
    }
}

TEST(GIFDecode, LastFrameAlone)
{
    auto data = ReadFileBytes(kDir / "frames_local.gif");
    DibPtr dib = Decode(data, 1);
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->GetWidth(), 16) << "13 wide, the last frame's own size";
    EXPECT_EQ(dib->GetHeight(), 11);
}

// The LZW decoder on hand-made code streams.
TEST(GIFDecode, LZWStreams)
{
    auto pack = [](std::initializer_list<std::pair<int, int>> codes) {
        std::vector<uint8_t> out;
        uint32_t acc = 0;
        int n = 0;
        for (auto [code, size] : codes) {
            acc |= uint32_t(code) << n;
            n += size;
            while (n >= 8) {
                out.push_back(uint8_t(acc));
                acc >>= 8;
                n -= 8;
            }
        }
        if (n)
            out.push_back(uint8_t(acc));
        return out;
    };
    uint8_t out[8] = {};
    // Code 6 is the entry being defined: the previous string (1) plus its first byte.
    auto kwk = pack({{4, 3}, {1, 3}, {6, 3}, {6, 3}, {5, 3}});
    ASSERT_EQ(CGIFDecoder::DecodeLZW(kwk.data(), int(kwk.size()), 2, out, 5, 1, 8, 0), 1);
    const uint8_t want[5] = {1, 1, 1, 1, 1};
    EXPECT_TRUE(std::equal(want, want + 5, out));
    // Running out of codes once every pixel is written is success; before, failure.
    auto noEnd = pack({{4, 3}, {2, 3}, {3, 3}});
    EXPECT_EQ(CGIFDecoder::DecodeLZW(noEnd.data(), int(noEnd.size()), 2, out, 2, 1, 4, 0), 1);
    uint8_t wide[20];
    EXPECT_EQ(CGIFDecoder::DecodeLZW(noEnd.data(), int(noEnd.size()), 2, wide, 20, 1, 20, 0), 0);
    // An end code stops early with success.
    auto early = pack({{4, 3}, {2, 3}, {5, 3}});
    EXPECT_EQ(CGIFDecoder::DecodeLZW(early.data(), int(early.size()), 2, out, 4, 1, 4, 0), 1);
    // Minimum code sizes outside 1..8.
    EXPECT_EQ(CGIFDecoder::DecodeLZW(early.data(), int(early.size()), 0, out, 4, 1, 4, 0), 0);
    EXPECT_EQ(CGIFDecoder::DecodeLZW(early.data(), int(early.size()), 9, out, 4, 1, 4, 0), 0);
    EXPECT_EQ(CGIFDecoder::DecodeLZW(nullptr, 0, 2, out, 4, 1, 4, 0), 0);
}

// Every prefix of a file is refused or gives the file's image, and is never read past: each
// prefix is an allocation of its own, so the sanitizer sees an over-read. Only a cut in the
// trailer or after it keeps the image; the trailer itself may be missing.
TEST(GIFDecode, EveryPrefixIsRefusedOrTheWholeImage)
{
    const char* singleFrame[] = {"plain.gif", "interlaced.gif", "interlace3.gif", "kwkwk.gif",
                                 "nogct.gif", "transparent.gif", "transparent0.gif", "transparent3.gif"};
    for (const char* name : singleFrame) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> data = ReadFileBytes(kDir / name);
        ASSERT_GT(data.size(), 13u);
        ASSERT_EQ(data.back(), 0x3B);
        std::unique_ptr<CGIFDecoder> whole(CGIFDecoder::Parse(data.data(), int(data.size()), 1));
        ASSERT_TRUE(whole);
        const size_t plane = size_t(whole->GetStride()) * size_t(whole->GetHeight());
        for (size_t n = 0; n < data.size(); ++n) {
            SCOPED_TRACE(n);
            std::vector<uint8_t> prefix(data.begin(), data.begin() + long(n));
            std::unique_ptr<CGIFDecoder> part(CGIFDecoder::Parse(prefix.data(), int(n), 1));
            if (n == data.size() - 1) {
                ASSERT_TRUE(part) << "without its trailer";
            }
            if (!part)
                continue;
            ASSERT_EQ(whole->GetStride(), part->GetStride());
            ASSERT_EQ(whole->GetHeight(), part->GetHeight());
            EXPECT_TRUE(std::equal(whole->GetIndices(), whole->GetIndices() + plane, part->GetIndices()));
            EXPECT_TRUE(std::equal(whole->GetColors(), whole->GetColors() + 256, part->GetColors()));
        }
    }
    // Files of several frames: refused or decoded, inside their bytes, whatever the cut.
    for (const char* name : {"frames.gif", "frames_local.gif"}) {
        const std::vector<uint8_t> data = ReadFileBytes(kDir / name);
        for (size_t n = 0; n < data.size(); ++n) {
            std::vector<uint8_t> prefix(data.begin(), data.begin() + long(n));
            std::unique_ptr<CGIFDecoder> part(CGIFDecoder::Parse(prefix.data(), int(n), 0));
            if (part) {
                EXPECT_GT(part->GetHeight(), 0) << name << " " << n;
            }
        }
    }
}

// Broken and hostile files give null; so do valid files cut inside their image data.
TEST(GIFDecode, BrokenFilesGiveNull)
{
    for (const fs::path& file : Files(true)) {
        SCOPED_TRACE(file.filename().string());
        auto data = ReadFileBytes(file);
        EXPECT_FALSE(Decode(data, 0));
        EXPECT_FALSE(Decode(data, 1));
    }
    const uint8_t tiny[6] = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(DecodeGIF(tiny, 6, 1), nullptr);
    const uint8_t notGif[8] = {'P', 'N', 'G', 0, 0, 0, 0, 0};
    EXPECT_EQ(DecodeGIF(notGif, 8, 1), nullptr);
    EXPECT_EQ(DecodeGIF(nullptr, 0, 1), nullptr);

    for (const char* name : {"plain.gif", "interlaced.gif", "noise.gif", "deferred_clear.gif"}) {
        SCOPED_TRACE(name);
        auto data = ReadFileBytes(kDir / name);
        for (size_t n = 0; n + 8 < data.size(); n += 1 + n / 16)
            EXPECT_EQ(DecodeGIF(data.data(), int(n), 1), nullptr) << "length " << n;
    }
}

// Only the last image shows, so only it is allocated and decoded: a 9000-pixel frame before it
// (past the side limit, so a decode of it would say so) costs nothing, and the size probe gives
// the last image's bitmap without decoding. A last image past the limit is refused.
TEST(GIFDecode, FramesBeforeTheLastAreNotDecoded)
{
    const std::vector<uint8_t> file = ReadFileBytes(kDir / "frames_local.gif");
    ASSERT_GT(file.size(), 13u);
    const size_t table = (file[10] & 0x80) ? 3 * (size_t(1) << ((file[10] & 7) + 1)) : 0;
    const uint8_t huge[] = {0x2C, 0, 0, 0, 0, 0x28, 0x23, 0x28, 0x23, 0, 2, 0};  // 9000 x 9000, no data
    std::vector<uint8_t> withHuge(file.begin(), file.begin() + long(13 + table));
    withHuge.insert(withHuge.end(), huge, huge + sizeof huge);
    withHuge.insert(withHuge.end(), file.begin() + long(13 + table), file.end());
    DibPtr plain = Decode(file, 1);
    ASSERT_TRUE(plain);
    DibPtr dib;
    const std::string trace = Traced([&] { dib = Decode(withHuge, 1); });
    ASSERT_TRUE(dib);
    EXPECT_EQ(std::string::npos, trace.find("9000")) << trace;
    EXPECT_EQ(dib->GetWidth(), plain->GetWidth());
    EXPECT_EQ(dib->GetHeight(), plain->GetHeight());
    for (int y = 0; y < dib->GetHeight(); y++)
        for (int x = 0; x < dib->GetWidth(); x++)
            ASSERT_EQ(PixelAt(dib.get(), x, y), PixelAt(plain.get(), x, y)) << x << "," << y;
    int w = 0, h = 0;
    ASSERT_EQ(1, GIFPictureSize(withHuge.data(), int(withHuge.size()), &w, &h));
    EXPECT_EQ(16, w) << "13 wide, at the bitmap's stride";
    EXPECT_EQ(11, h);

    std::vector<uint8_t> hugeLast(file.begin(), file.end() - 1);  // without the trailer
    hugeLast.insert(hugeLast.end(), huge, huge + sizeof huge);
    hugeLast.push_back(0x3B);
    const std::string refused = Traced([&] { EXPECT_FALSE(Decode(hugeLast, 1)); });
    EXPECT_NE(std::string::npos, refused.find("GIF: image of 9000 x 9000 refused")) << refused;
    ASSERT_EQ(1, GIFPictureSize(hugeLast.data(), int(hugeLast.size()), &w, &h));
    EXPECT_EQ(9000, w);
}
