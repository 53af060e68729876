// Construction, addressing, clipping and the copies of the 32-bit bitmap.
#include "graphics/KTDibDC.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/Debug.h"
#include "foundation/RectList.h"
#include "graphics/IntMath.h"
#include "graphics/PictureLimits.h"
#include "graphics/PixelFill.h"

namespace {

// Manages the pixel memory of bitmaps and makes copies of them in other sizes. A root bitmap owns
// one cleared block, while a sub-bitmap borrows its parent's pointer and keeps only a position and
// size, so the parent must outlive it. Addressing therefore has two systems: local coordinates,
// and those of the root buffer, which GetClipRect returns for drawing. The copy and scaling
// methods return new bitmaps that the caller owns and that may have no pixels if allocation
// failed. Strong reductions go through BoxResize and BoxSample, which average source pixels by the
// area covered.
constexpr std::align_val_t kPixelAlign{64};

// Adding 3 and clearing the two low bits rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
int64_t RoundUp4(int64_t v)
{
    return (v + 3) & ~int64_t(3);
}

}  // namespace

// Sets the sizes and obtains the pixels. On failure all four sizes are 0, so code that loops over
// the bitmap finds nothing to do, but callers still have to test for missing pixels.
void CKTDibDC::Allocate(int width, int height, uint32_t flags)
{
    m_width = width;
    m_height = height;
    int64_t pitch, rows;
    if (flags & kDibSpareRowColumn) {
        // The spare column is added before rounding, so a width of 8 gives a pitch of 12 and there
        // is always at least one column beyond the picture.
        pitch = RoundUp4(static_cast<int64_t>(width) + 1);
        rows = static_cast<int64_t>(height) + 1;
    } else {
        pitch = RoundUp4(width);
        rows = height;
    }
    // A size of zero still gets a buffer of at least one pixel, while m_width and m_height keep
    // the value asked for.
    pitch = std::max<int64_t>(pitch, 1);
    rows = std::max<int64_t>(rows, 1);
    // Larger requests fail as an allocation does rather than risk a size overflow.
    if (pitch * rows > kMaxBitmapPixels) {
        KT_ASSERT_FAILED();
        m_width = m_height = m_pitch = m_rows = 0;
        return;
    }
    m_pitch = static_cast<int>(pitch);
    m_rows = static_cast<int>(rows);
    // Cleared, so that a short decode never shows stale memory; cache-line aligned, so that
    // row copies between bitmaps of the same pitch lie alike in both.
    const size_t bytes = sizeof(uint32_t) * static_cast<size_t>(pitch * rows);
    m_pixels = static_cast<uint32_t*>(::operator new[](bytes, kPixelAlign, std::nothrow));
    if (m_pixels)
        std::memset(m_pixels, 0, bytes);
    if (!m_pixels) {
        KT_ASSERT_FAILED();
        m_width = m_height = m_pitch = m_rows = 0;
    }
}

CKTDibDC::CKTDibDC(int width, int height, int x, int y, int mode, uint32_t flags)
{
    m_screenX = x;
    m_screenY = y;
    m_drawFlags = flags;
    if (mode == 2)
        m_drawFlags &= ~kDibMirrored;
    else if (mode == 1)
        m_drawFlags |= kDibKeepFlag;
    Allocate(width, height, flags);
    // Built after Allocate because a failed allocation sets the sizes to 0 and the clip must then
    // be empty too. It is kept in screen coordinates, which is why GetClipRect subtracts the
    // screen position.
    m_clipRect = new CDXYRect(x, y, m_width, m_rows);
}

CKTDibDC::CKTDibDC(int width, int height)
{
    Allocate(width, height, 0);
}

// The rectangle is cut to the parent, and the caller learns through dxOut and dyOut only how far
// its corner moved. The constructor below hands back the cut rectangle itself.
CKTDibDC::CKTDibDC(CKTDibDC* parent, int x, int y, int width, int height, int* dxOut, int* dyOut)
{
    CKTRect r = CDXYRect(x, y, width, height);
    InitSubBitmap(parent, r, dxOut, dyOut);
}

CKTDibDC::CKTDibDC(CKTDibDC* parent, CKTRect& r)
{
    InitSubBitmap(parent, r, nullptr, nullptr);
}

// Turns this object into a window on the parent's pixels. A rectangle that reaches outside is
// reported by an assertion and then cut; with nothing left, or no parent, the window is empty.
void CKTDibDC::InitSubBitmap(CKTDibDC* parent, CKTRect& r, int* dxOut, int* dyOut)
{
    if (!parent) {
        KT_ASSERT_FAILED();
        r = CDXYRect(0, 0, 0, 0);
        if (dxOut)
            *dxOut = 0;
        if (dyOut)
            *dyOut = 0;
        return;
    }
    if (r.x < 0 || r.y < 0)
        KT_ASSERT_FAILED();
    CKTRect c = IntersectRects(r, CDXYRect(0, 0, parent->m_pitch, parent->m_rows));
    if (RectIsEmpty(c)) {
        KT_ASSERT_FAILED();
        c.dx = c.dy = 0;
    } else if (c.dx != r.dx || c.dy != r.dy) {
        KT_ASSERT_FAILED();
    }
    if (dxOut)
        *dxOut = c.x - r.x;
    if (dyOut)
        *dyOut = c.y - r.y;
    r = c;
    m_parent = parent;
    m_originX = c.x;
    m_originY = c.y;
    // Positions add up through nested windows, so m_posX and m_posY always count from the root
    // buffer, whose start m_pixels still points to.
    m_posX = parent->m_posX + c.x;
    m_posY = parent->m_posY + c.y;
    m_pixels = parent->m_pixels;
    // For a window m_pitch is its own width and serves as a limit for columns. The distance
    // between rows has to come from GetRowPitch.
    m_width = m_pitch = c.dx;
    m_height = m_rows = c.dy;
}

CKTDibDC::~CKTDibDC()
{
    // Only a root frees the pixels, since windows share them. The alignment must be the one given
    // at allocation.
    if (!m_parent && m_pixels)
        ::operator delete[](m_pixels, kPixelAlign);
    delete[] m_coverage;
    delete m_dirty;
}

int64_t CKTDibDC::GetScreenOrigin() const
{
    return PackPoint(m_originX + m_screenX, m_originY + m_screenY);
}

// The reverse of GetScreenOrigin: with m_screenX = 30, setting 100 stores 70, and reading gives 70
// + 30 = 100 again.
void CKTDibDC::SetOrigin(int x, int y)
{
    m_originX = ClampToInt(int64_t(x) - m_screenX);
    m_originY = ClampToInt(int64_t(y) - m_screenY);
}

CKTDibDC* CKTDibDC::GetDibDC() const
{
    return const_cast<CKTDibDC*>(this);
}

// The mode is held by the root alone, so a change made through a window applies to the root and to
// every window on it.
void CKTDibDC::SetMode(int mode)
{
    if (m_parent)
        m_parent->SetMode(mode);
    else
        m_mode = mode;
}

void CKTDibDC::SetTextValue(int value, int ignored)
{
    if (m_parent)
        m_parent->SetTextValue(value, ignored);
    else
        m_textValue = value;
}

// Passes the text up to the parent. The caller's r is left moved by this bitmap's origin, and the
// copy keeps the parent's own moves from being added to it. Without a parent nothing is done here.
void CKTDibDC::DrawTextRect(const CKTString& text, CKTRect& r, int flags)
{
    if (!m_parent)
        return;
    r.x = ClampToInt(int64_t(r.x) + m_originX);
    r.y = ClampToInt(int64_t(r.y) + m_originY);
    CKTRect copy = r;
    m_parent->DrawTextRect(text, copy, flags);
}

// Moves r into screen coordinates in place before the test, so calling it twice with the same
// rectangle shifts it twice. Without a clip rectangle it answers 1 and leaves r alone.
int CKTDibDC::IntersectsClip(CKTRect& r)
{
    if (!m_clipRect)
        return 1;
    r.x = ClampToInt(int64_t(r.x) + m_originX + m_screenX);
    r.y = ClampToInt(int64_t(r.y) + m_originY + m_screenY);
    return !RectIsEmpty(IntersectRects(r, *m_clipRect));
}

void CKTDibDC::OnClipChanged(const CKTRect*) {}
void CKTDibDC::OnDrawn() {}
void CKTDibDC::OnHook2() {}

CAlphaDIB* CKTDibDC::GetAlphaDIB()
{
    return nullptr;
}

// The number of pixels between rows in memory. Windows ask upwards because they lie in the root's
// buffer and step by its pitch.
int CKTDibDC::GetRowPitch() const
{
    return m_parent ? m_parent->GetRowPitch() : m_pitch;
}

// Returns the address of the bitmap's own top left pixel. For a window at (8, 2) in a root with a
// pitch of 64 that is pixel 2 * 64 + 8 = 136 of the buffer.
uint32_t* CKTDibDC::GetBits() const
{
    if (m_parent)
        return m_pixels ? m_pixels + static_cast<int64_t>(m_posY) * GetRowPitch() + m_posX : nullptr;
    return m_pixels;
}

// Takes local coordinates and converts them level by level up to the root. The range is checked
// there against the whole buffer, so the caller must keep x and y within a window itself. Outside
// the buffer the result is null.
uint32_t* CKTDibDC::GetPixelAddress(int x, int y) const
{
    if (m_parent)
        return m_parent->GetPixelAddress(x + m_posX - m_parent->m_posX, y + m_posY - m_parent->m_posY);
    if (!m_pixels) {
        KT_ASSERT_FAILED();
        return nullptr;
    }
    if (x < 0 || x >= m_pitch || y < 0 || y >= m_rows) {
        KT_ASSERT_FAILED();
        return nullptr;
    }
    return m_pixels + static_cast<int64_t>(y) * m_pitch + x;
}

// For a sub-bitmap, device coordinates are those of the root bitmap's buffer (the
// origin holds the position), so the clip is its own area there.
CDXYRect CKTDibDC::GetClipRect() const
{
    const CKTRect bounds = CDXYRect(m_posX, m_posY, m_width, m_rows);
    CKTRect stack;
    // A clip from the stack takes precedence and m_clipRect is then not consulted. The two are
    // stored differently: the stack's needs the origin added, the other the screen position
    // removed. Either is cut to the bitmap's bounds, so drawing code can write inside the result
    // without further checks.
    if (StackClip(stack)) {
        stack.x = ClampToInt(int64_t(stack.x) + m_originX);
        stack.y = ClampToInt(int64_t(stack.y) + m_originY);
        const CKTRect c = IntersectRects(stack, bounds);
        return CDXYRect(c.x, c.y, c.dx, c.dy);
    }
    if (m_clipRect) {
        CKTRect c = *m_clipRect;
        c.x = ClampToInt(int64_t(c.x) - m_screenX);
        c.y = ClampToInt(int64_t(c.y) - m_screenY);
        c = IntersectRects(c, bounds);
        return CDXYRect(c.x, c.y, c.dx, c.dy);
    }
    return CDXYRect(bounds.x, bounds.y, bounds.dx, bounds.dy);
}

// Makes one zeroed byte per pixel, padding columns included. A second call keeps the existing
// contents; windows and bitmaps without pixels get none.
bool CKTDibDC::CreateCoverage()
{
    if (m_coverage)
        return true;
    if (m_parent || !m_pixels)
        return false;
    m_coverage = new (std::nothrow) uint8_t[static_cast<size_t>(m_pitch) * m_rows]();
    return m_coverage != nullptr;
}

void CKTDibDC::ClearDirtyRects()
{
    if (m_dirty)
        m_dirty->RemoveAll();
}

// The list is created on first use and belongs to this bitmap, whose destructor deletes it. It
// receives the address of a local copy, so r cannot change.
void CKTDibDC::AddDirtyRect(const CKTRect& r)
{
    if (!m_dirty)
        m_dirty = new CRectList();
    CKTRect copy = r;
    m_dirty->AddRect(&copy);
}

void CKTDibDC::Clear(uint32_t value)
{
    if (!m_pixels)
        return;
    // The rows of a window are separated by pixels of the root that must not be touched, so they
    // are filled one at a time. A root is one solid block, padding included.
    if (m_parent) {
        for (int y = 0; y < m_rows; ++y)
            FillPixels(const_cast<uint32_t*>(LocalRow(y)), size_t(m_pitch), value);
        return;
    }
    FillPixels(m_pixels, static_cast<size_t>(m_pitch) * m_rows, value);
}

// Copies.

CKTDibDC* CKTDibDC::Clone(int64_t flags)
{
    const uint32_t f = flags == -1 ? m_drawFlags : static_cast<uint32_t>(flags);
    CKTDibDC* copy = new CKTDibDC(m_width, m_rows, 0, 0, 0, f);
    // A window's pixels are fetched through its parent, so the position is made relative to it: a
    // window at 14 in a parent at 10 is read from column 4.
    if (m_parent)
        copy->Blit(0, 0, m_parent, m_posX - m_parent->m_posX, m_posY - m_parent->m_posY, m_pitch, m_rows, 0);
    else
        copy->BlitDC(this, 0, 0);
    return copy;
}

// With flipX the columns are read backwards, with flipY the rows from the bottom up, and both
// together turn the picture by 180 degrees. If neither is set, the new bitmap stays cleared.
CKTDibDC* CKTDibDC::CreateMirrored(int flipX, int flipY)
{
    CKTDibDC* out = new CKTDibDC(m_width, m_rows, 0, 0, 0, m_drawFlags | kDibMirrored);
    if (!m_pixels || !out->m_pixels)
        return out;
    const int w = std::min(m_width, out->m_pitch);
    const int rows = std::min(m_rows, out->m_rows);
    for (int y = 0; y < rows; ++y) {
        uint32_t* dst = out->Row(y);
        if (flipX) {
            const uint32_t* src = LocalRow(flipY ? m_rows - 1 - y : y);
            for (int x = 0; x < w; ++x)
                dst[x] = src[m_width - 1 - x];
        } else if (flipY) {
            std::memcpy(dst, LocalRow(m_rows - 1 - y), sizeof(uint32_t) * std::min(m_pitch, out->m_pitch));
        }
    }
    return out;
}

// Picks the nearest source pixel without mixing, so no new colours appear. An unchanged size
// becomes a Clone, and with an unchanged width whole rows are copied.
CKTDibDC* CKTDibDC::ScaleTo(int w, int h, uint32_t flags)
{
    if (w <= 0)
        w = 1;
    if (h <= 0)
        h = 1;
    if (w == m_width && h == m_rows)
        return Clone(-1);
    CKTDibDC* out = new CKTDibDC(w, h, 0, 0, 0, flags);
    if (!m_pixels || !out->m_pixels || m_width < 1 || m_rows < 1)
        return out;
    if (w == m_width) {
        for (int j = 0; j < h; ++j) {
            const int sy = static_cast<int>(static_cast<int64_t>(m_rows) * j / h);
            std::memcpy(out->Row(j), LocalRow(sy), sizeof(uint32_t) * w);
        }
        return out;
    }
    // Steps through the source with whole steps and a remainder instead of a division per pixel.
    // From 3 columns to 5 the step is 0 and the remainder 3; each time the sum reaches 5 the
    // source moves on, giving columns 0, 0, 1, 1, 2.
    const int colStep = m_width / w, colRem = m_width % w;
    const int rowStep = m_rows / h, rowRem = m_rows % h;
    int colAcc = 0, rowAcc = 0, sy = 0;
    for (int j = 0; j < h; ++j) {
        const uint32_t* src = LocalRow(std::min(sy, m_rows - 1));
        uint32_t* dst = out->Row(j);
        int sx = 0;
        for (int i = 0; i < w; ++i) {
            // The column remainder carries over between rows, which can step one pixel
            // past the row end when enlarging: stay on the last column.
            dst[i] = src[std::min(sx, m_width - 1)];
            sx += colStep;
            colAcc += colRem;
            if (colAcc >= w) {
                colAcc -= w;
                ++sx;
            }
        }
        sy += rowStep;
        rowAcc += rowRem;
        if (rowAcc >= h) {
            rowAcc -= h;
            ++sy;
        }
    }
    return out;
}

CKTDibDC* CKTDibDC::Resize(int w, int h, uint32_t flags)
{
    if (w < 1)
        w = 1;
    if (h < 1)
        h = 1;
    // Mixing four neighbours would skip source pixels at half size or below, so if either
    // direction shrinks that much, all pixels are averaged instead.
    if (m_width / w >= 2 || m_rows / h >= 2)
        return BoxResize(this, w, h, flags);
    CKTDibDC* out = new CKTDibDC(w, h, 0, 0, 0, flags);
    if (!m_pixels || !out->m_pixels || m_width < 1 || m_rows < 1)
        return out;
    std::vector<int> x0s(w), x1s(w), fxs(w);
    for (int i = 0; i < w; ++i) {
        const int64_t x0 = static_cast<int64_t>(i) * m_width / w;
        x0s[i] = static_cast<int>(x0);
        // In the last column there is no right neighbour, so the pixel is mixed with itself; the
        // rows below do the same.
        x1s[i] = x0 + 1 >= m_width ? static_cast<int>(x0) : static_cast<int>(x0 + 1);
        // The fraction is in hundredths. From 3 columns to 4, column 1 lies at 0.75, which gives
        // x0 = 0 and a weight of 75 for the right neighbour. The horizontal and vertical weights
        // multiply to 10000, hence the divisor.
        fxs[i] = static_cast<int>(static_cast<int64_t>(i) * m_width * 100 / w - 100 * x0);
    }
    for (int j = 0; j < h; ++j) {
        const int64_t y0 = static_cast<int64_t>(j) * m_rows / h;
        const int y1 = y0 + 1 >= m_rows ? static_cast<int>(y0) : static_cast<int>(y0 + 1);
        const int fy = static_cast<int>(static_cast<int64_t>(j) * m_rows * 100 / h - 100 * y0);
        const uint32_t* r0 = LocalRow(static_cast<int>(y0));
        const uint32_t* r1 = LocalRow(y1);
        uint32_t* dst = out->Row(j);
        for (int i = 0; i < w; ++i) {
            const int fx = fxs[i];
            uint32_t pixel = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const int c00 = (r0[x0s[i]] >> shift) & 0xFF, c10 = (r0[x1s[i]] >> shift) & 0xFF;
                const int c01 = (r1[x0s[i]] >> shift) & 0xFF, c11 = (r1[x1s[i]] >> shift) & 0xFF;
                const int v = ((c11 * fx + c01 * (100 - fx)) * fy + (c10 * fx + c00 * (100 - fx)) * (100 - fy)) /
                              10000;
                pixel |= static_cast<uint32_t>(v & 0xFF) << shift;
            }
            dst[i] = pixel;
        }
    }
    return out;
}

// Averages blocks of n by n pixels over all four bytes. Columns and rows that do not fill a block
// are dropped: a width of 10 with n = 4 gives 2, and columns 8 and 9 are not read.
CKTDibDC* CKTDibDC::Downscale(int n)
{
    if (n < 1)
        n = 1;
    const int w = m_width / n, h = m_rows / n;
    CKTDibDC* out = new CKTDibDC(w, h, 0, 0, 0, 0);
    if (!m_pixels || !out->m_pixels)
        return out;
    // A source smaller than one block still gives a 1 x 1 result: average what exists.
    const int ow = std::max(w, 1), oh = std::max(h, 1);
    for (int y = 0; y < oh; ++y) {
        uint32_t* dst = out->Row(y);
        for (int x = 0; x < ow; ++x) {
            uint64_t sum[4] = {0, 0, 0, 0};
            int64_t count = 0;
            for (int by = n * y; by < std::min<int64_t>(static_cast<int64_t>(n) * y + n, m_rows); ++by) {
                const uint32_t* src = LocalRow(by);
                for (int bx = n * x; bx < std::min<int64_t>(static_cast<int64_t>(n) * x + n, m_width); ++bx) {
                    const uint32_t p = src[bx];
                    sum[0] += p & 0xFF;
                    sum[1] += (p >> 8) & 0xFF;
                    sum[2] += (p >> 16) & 0xFF;
                    sum[3] += p >> 24;
                    ++count;
                }
            }
            if (count == 0)
                continue;
            // A full block divides by n * n exactly as the plain average does.
            dst[x] = static_cast<uint32_t>(sum[0] / count) | static_cast<uint32_t>(sum[1] / count) << 8 |
                     static_cast<uint32_t>(sum[2] / count) << 16 | static_cast<uint32_t>(sum[3] / count) << 24;
        }
    }
    return out;
}

CKTDibDC* BoxResize(const CKTDibDC* source, int w, int h, uint32_t flags)
{
    if (w < 1)
        w = 1;
    if (h < 1)
        h = 1;
    CKTDibDC* out = new CKTDibDC(w, h, 0, 0, 0, flags);
    if (!source || !out->HasPixels())
        return out;
    for (int y = 0; y < std::min(h, out->GetHeight()); ++y) {
        uint32_t* dst = out->GetPixelAddress(0, y);
        for (int x = 0; x < std::min(w, out->GetWidth()); ++x)
            dst[x] = BoxSample(source, x, y, w, h);
    }
    return out;
}

namespace {

// Coverage of source columns (or rows) c0 .. c1 by the footprint [v0, v1) in 1/256 pixel.
struct Footprint {
    int c0 = 0, c1 = 0, first = 256, last = 256;
    int Weight(int c) const
    {
        // Both weights count the same column here, so what lies outside is removed once. A
        // footprint from 64 to 192 has first = 192 and last = 192, giving 192 - 64 = 128.
        if (c0 == c1)
            return last - (256 - first);  // one column: the footprint's own width
        if (c == c0)
            return first;
        if (c == c1)
            return last;
        return 256;
    }
};

// Works out which source pixels destination pixel i covers. From 5 pixels to 2, pixel 0 covers 0
// to 640: columns 0 and 1 fully and column 2 with 128. Pixel 1 begins at 640 and takes the other
// half of column 2, so no source pixel counts twice.
Footprint MakeFootprint(int i, int srcSize, int dstSize)
{
    Footprint f;
    const int64_t v0 = static_cast<int64_t>(i) * 256 * srcSize / dstSize;
    int64_t v1 = (static_cast<int64_t>(i) + 1) * 256 * srcSize / dstSize;
    if (v1 <= v0)
        v1 = v0 + 1;  // enlarging by more than 256: a sliver of one pixel
    // The end is exclusive; without the - 1 a footprint ending exactly on a boundary would include
    // the next column with weight 0.
    int64_t c0 = v0 / 256, c1 = (v1 - 1) / 256;
    if (c1 > srcSize - 1) {
        KT_ASSERT_FAILED();
        c1 = srcSize - 1;
    }
    c0 = std::min(c0, c1);
    f.c0 = static_cast<int>(c0);
    f.c1 = static_cast<int>(c1);
    f.first = static_cast<int>(256 - (v0 - 256 * c0));
    f.last = static_cast<int>(std::min<int64_t>(v1 - 256 * c1, 256));
    if (f.first > 256 || f.last > 256)
        KT_ASSERT_FAILED();
    return f;
}

}  // namespace

// Gives the average colour of the source area beneath one pixel of a w by h version of it. It
// reads through GetBits and GetRowPitch, so windows work as well as roots.
uint32_t BoxSample(const CKTDibDC* source, int x, int y, int w, int h)
{
    if (!source || !source->HasPixels() || w < 1 || h < 1)
        return 0;
    const int sw = source->GetLogicalWidth(), sh = source->GetHeight();
    if (sw < 1 || sh < 1)
        return 0;
    // A destination pixel outside (0, 0, w, h) has no footprint in the source.
    const Footprint fx = MakeFootprint(std::clamp(x, 0, w - 1), sw, w);
    const Footprint fy = MakeFootprint(std::clamp(y, 0, h - 1), sh, h);
    uint64_t sum[4] = {0, 0, 0, 0};
    uint64_t total = 0;
    const uint32_t* base = source->GetBits();
    const int pitch = source->GetRowPitch();
    for (int r = fy.c0; r <= fy.c1; ++r) {
        const int wr = fy.Weight(r);
        const uint32_t* row = base + static_cast<int64_t>(r) * pitch;
        for (int c = fx.c0; c <= fx.c1; ++c) {
            // The product of both weights is scaled back to at most 256 and rounded down. For that
            // reason the sums are divided by the total actually collected and not by the nominal
            // area.
            const uint32_t weight = static_cast<uint32_t>(fx.Weight(c) * wr / 256);
            const uint32_t p = row[c];
            sum[0] += static_cast<uint64_t>(p & 0xFF) * weight;
            sum[1] += static_cast<uint64_t>((p >> 8) & 0xFF) * weight;
            sum[2] += static_cast<uint64_t>((p >> 16) & 0xFF) * weight;
            sum[3] += static_cast<uint64_t>(p >> 24) * weight;
            total += weight;
        }
    }
    // Thin slivers can all round to 0, for example 1 * 128 / 256, so the first covered pixel is
    // returned instead of dividing by zero.
    if (total == 0)
        return base[static_cast<int64_t>(fy.c0) * pitch + fx.c0];
    return static_cast<uint32_t>(sum[0] / total) | static_cast<uint32_t>(sum[1] / total) << 8 |
           static_cast<uint32_t>(sum[2] / total) << 16 | static_cast<uint32_t>(sum[3] / total) << 24;
}

// Stretches the source over the whole of r but computes only the part inside dest. Sampling is
// relative to r, so an overhanging rectangle shows the right section at the right scale.
void BoxResizeInto(const CKTRect& r, const CKTDibDC* source, CKTDibDC* dest)
{
    if (!source || !dest || !dest->HasPixels() || RectIsEmpty(r))
        return;
    const CKTRect c = IntersectRects(r, CDXYRect(0, 0, dest->GetWidth(), dest->GetHeight()));
    for (int y = c.y; y < c.y + c.dy; ++y) {
        uint32_t* row = dest->GetPixelAddress(0, y);
        for (int x = c.x; x < c.x + c.dx; ++x)
            row[x] = BoxSample(source, ClampToInt(int64_t(x) - r.x), ClampToInt(int64_t(y) - r.y), r.dx, r.dy);
    }
}
