// Shared helpers of the text tests: Debian's fonts found through fontconfig, UTF-32 text,
// and FreeType's own answers to compare the servers with.
#pragma once

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The file of the family's regular face, or "" when fontconfig has none of that family.
inline std::string FindFontFile(const char* family)
{
    FcInit();
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult r;
    FcPattern* m = FcFontMatch(nullptr, p, &r);
    FcPatternDestroy(p);
    std::string file;
    FcChar8* f = nullptr;
    FcChar8* fam = nullptr;
    if (m && FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch &&
        FcPatternGetString(m, FC_FAMILY, 0, &fam) == FcResultMatch &&
        std::string(reinterpret_cast<char*>(fam)) == family)
        file = reinterpret_cast<char*>(f);
    if (m)
        FcPatternDestroy(m);
    return file;
}

// Leaves freed blocks of every small size filled with a pattern, as a heap that has been in
// use is: what is allocated next without being cleared starts with those bytes.
inline void DirtyHeap()
{
    std::vector<void*> blocks;
    for (size_t size = 16; size <= 4096; size += 16)
        for (int i = 0; i < 16; ++i) {
            void* p = std::malloc(size);
            std::memset(p, 0xA5, size);
            blocks.push_back(p);
        }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
}

inline std::vector<uint32_t> U32(const char* text)
{
    std::vector<uint32_t> out;
    for (const char* p = text; *p; ++p)
        out.push_back(uint8_t(*p));
    return out;
}

// FreeType's own measurements of a face as the FreeType server asks for it: a size request
// of the bounding-box type, then glyphs loaded at the resulting line height in pixels.
class RefFace {
public:
    explicit RefFace(const std::string& path)
    {
        FT_Init_FreeType(&m_lib);
        if (FT_New_Face(m_lib, path.c_str(), 0, &m_face) != 0)
            m_face = nullptr;
    }
    ~RefFace()
    {
        if (m_face)
            FT_Done_Face(m_face);
        FT_Done_FreeType(m_lib);
    }
    bool Ok() const { return m_face != nullptr; }
    // line height, pixels per em
    void Metrics(int size, int* lineHeight, int* ppem)
    {
        FT_Size_RequestRec req = {FT_SIZE_REQUEST_TYPE_BBOX, FT_Long(size) * 64, FT_Long(size) * 64, 0, 0};
        FT_Request_Size(m_face, &req);
        *lineHeight = int(m_face->size->metrics.height >> 6);
        *ppem = m_face->size->metrics.y_ppem;
    }
    // Rounded pixel advance of a character rendered at the size's line height; -1 without glyph.
    int Advance(int size, uint32_t ch, FT_Int32 flags)
    {
        int lh = 0, ppem = 0;
        Metrics(size, &lh, &ppem);
        FT_Set_Pixel_Sizes(m_face, FT_UInt(lh), FT_UInt(lh));
        const FT_UInt gi = FT_Get_Char_Index(m_face, ch);
        if (gi == 0)
            return -1;
        if (FT_Load_Glyph(m_face, gi, flags | FT_LOAD_RENDER) != 0)
            return -1;
        return int((m_face->glyph->advance.x + 32) >> 6);
    }
    // The box of a character's bitmap as FreeType renders it at the size's line height: its
    // left and top from the pen and baseline, its width; false without glyph.
    bool GlyphBox(int size, uint32_t ch, FT_Int32 flags, int* left, int* top, int* width)
    {
        if (Advance(size, ch, flags) < 0)
            return false;
        *left = m_face->glyph->bitmap_left;
        *top = m_face->glyph->bitmap_top;
        *width = int(m_face->glyph->bitmap.width);
        return true;
    }
    FT_Face Face() { return m_face; }

private:
    FT_Library m_lib = nullptr;
    FT_Face m_face = nullptr;
};

#include <cstdlib>
#include <filesystem>

// A private TMPDIR for one test: the viewer's data directory lands inside it.
class ScopedTmpDir {
public:
    ScopedTmpDir()
    {
        const char* base = std::getenv("TMPDIR");
        m_old = base ? base : "";
        m_hadOld = base != nullptr;
        std::string t = (std::filesystem::temp_directory_path() / "ovix-text-test-XXXXXX").string();
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()))
            m_path = buf.data();
        setenv("TMPDIR", m_path.c_str(), 1);
    }
    ~ScopedTmpDir()
    {
        if (m_hadOld)
            setenv("TMPDIR", m_old.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    // The viewer's data directory inside it.
    std::string DataDir() const { return m_path + "/ovix-viewer"; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path, m_old;
    bool m_hadOld = false;
};
