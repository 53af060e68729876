// Bitmap font sets built from real FreeType glyph renderings of DejaVu Sans, in both glyph
// encodings, as the controller sends them (the bitmap font server's tests and the window tests
// that draw with such a set).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/KTFile.h"
#include "graphics/text/KTFontServer.h"
#include "graphics/text_util.h"

inline void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

// One font of a set: coverage levels of each glyph, as the reader must reproduce them.
struct TestFont {
    int size = 0;
    int encoding = 0;  // 1 run-length, else 2-bit
    std::map<uint32_t, std::vector<uint8_t>> levels;  // glyph -> size x width coverage bytes
    std::map<uint32_t, int> widths;
    std::vector<uint8_t> record;  // without the leading length
};

// Renders ASCII glyphs of DejaVu Sans at the size and codes them in the encoding.
inline TestFont MakeFont(int size, int encoding)
{
    TestFont f;
    f.size = size;
    f.encoding = encoding;
    RefFace face(FindFontFile("DejaVu Sans"));
    FT_Set_Pixel_Sizes(face.Face(), 0, FT_UInt(size));
    const int ascent = int(face.Face()->size->metrics.ascender >> 6);
    std::vector<uint32_t> entries(CKTFont::kGlyphs, 0);
    std::vector<uint8_t> data;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> twoBit;
    int bitmapWidth = 0;
    for (uint32_t c = 32; c < 127; ++c) {
        FT_Load_Char(face.Face(), c, FT_LOAD_RENDER);
        FT_GlyphSlot g = face.Face()->glyph;
        const int w = std::max(1, std::min(255, int(g->advance.x >> 6)));
        std::vector<uint8_t> cov(size_t(size) * size_t(w), 0);
        for (unsigned r = 0; r < g->bitmap.rows; ++r)
            for (unsigned x = 0; x < g->bitmap.width; ++x) {
                const int py = ascent - g->bitmap_top + int(r), px = g->bitmap_left + int(x);
                if (py >= 0 && py < size && px >= 0 && px < w)
                    cov[size_t(py) * size_t(w) + size_t(px)] = g->bitmap.buffer[r * unsigned(g->bitmap.pitch) + x];
            }
        std::vector<uint8_t> lv(cov.size());
        if (encoding == 1) {
            const uint32_t offset = uint32_t(data.size());
            std::vector<int> q(cov.size());
            for (size_t i = 0; i < cov.size(); ++i) {
                q[i] = (cov[i] * 8 + 127) / 255;
                lv[i] = uint8_t((q[i] * 255) >> 3);
            }
            for (size_t i = 0; i < q.size();) {
                size_t n = 1;
                while (i + n < q.size() && q[i + n] == q[i] && n < 16)
                    ++n;
                data.push_back(uint8_t(((n - 1) << 4) | size_t(q[i])));
                i += n;
            }
            entries[c] = uint32_t(w) | offset << 8;
        } else {
            std::vector<uint8_t> rows(size_t(size) * size_t((w + 3) / 4), 0);
            for (int r = 0; r < size; ++r)
                for (int x = 0; x < w; ++x) {
                    const int q = cov[size_t(r) * size_t(w) + size_t(x)] >> 6;
                    lv[size_t(r) * size_t(w) + size_t(x)] = uint8_t(q * 85);
                    rows[size_t(r) * size_t((w + 3) / 4) + size_t(x / 4)] |= uint8_t(q << ((x & 3) * 2));
                }
            entries[c] = uint32_t(w) | uint32_t(bitmapWidth) << 8;
            bitmapWidth += (w + 3) / 4;
            twoBit.push_back({c, rows});
        }
        f.levels[c] = lv;
        f.widths[c] = w;
    }
    int bitmapHeight = 1;
    if (encoding != 1) {
        bitmapHeight = size;
        data.assign(size_t(bitmapWidth) * size_t(size), 0);
        for (auto& [c, rows] : twoBit) {
            const int w = f.widths[c], bpr = (w + 3) / 4;
            const size_t at = entries[c] >> 8;
            for (int r = 0; r < size; ++r)
                std::memcpy(&data[at + size_t(r) * size_t(bitmapWidth)], &rows[size_t(r) * size_t(bpr)], size_t(bpr));
        }
    } else {
        bitmapWidth = int(data.size());
    }
    Put32(f.record, uint32_t(size));
    Put32(f.record, uint32_t(encoding));
    Put32(f.record, uint32_t(bitmapWidth));
    Put32(f.record, uint32_t(bitmapHeight));
    for (uint32_t e : entries)
        Put32(f.record, e);
    f.record.insert(f.record.end(), data.begin(), data.end());
    return f;
}

// The uncompressed data of a set: each record with its length.
inline std::vector<uint8_t> SetData(const std::vector<const TestFont*>& fonts)
{
    std::vector<uint8_t> d;
    for (const TestFont* f : fonts) {
        Put32(d, uint32_t(f->record.size()));
        d.insert(d.end(), f->record.begin(), f->record.end());
    }
    return d;
}

struct SetHeader {
    int count = INT32_MIN;          // INT32_MIN: the number of records
    int64_t uncompressed = -1;      // -1: the real size
    int64_t compressed = -1;        // -1: the real size
    size_t truncateCompressed = 0;  // bytes dropped from the end of the file
};

inline void WriteSet(const std::string& path, const std::vector<uint8_t>& data, int records, SetHeader h = SetHeader())
{
    uLongf packedLen = compressBound(uLong(data.size()));
    std::vector<uint8_t> packed(packedLen);
    compress2(packed.data(), &packedLen, data.data(), uLong(data.size()), 9);
    packed.resize(packedLen);
    {
        CKTFile file(path.c_str());
        ASSERT_EQ(1, file.Open(CKTFile::kWrite));
        file.WriteString(CKTString("Arial"));
        file.WriteInt(int32_t(1));
        file.WriteInt(int32_t(2));
        file.WriteInt(int32_t(h.count != INT32_MIN ? h.count : records));
        file.WriteInt(uint32_t(h.uncompressed >= 0 ? h.uncompressed : int64_t(data.size())));
        file.WriteInt(uint32_t(h.compressed >= 0 ? h.compressed : int64_t(packed.size())));
        file.WriteBytes(packed.data(), int(packed.size() - std::min(h.truncateCompressed, packed.size())));
    }
}
