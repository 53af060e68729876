// The 32-bit bitmap: pixel word 0xAABBGGRR (bytes R, G, B, A in memory), rows from the
// top, pixel (x, y) at word y * pitch + x. The pitch is the width rounded up to a
// multiple of 4; with draw flag bit 31 one spare column and row are added.
#pragma once

#include <cstdint>

#include "graphics/IntMath.h"
#include "graphics/KTDC.h"

class CAlphaDIB;
class CEdgeList;
class CRectList;

// Draw flags of a bitmap.
enum : uint32_t {
    kDibSpareRowColumn = 0x80000000u,  // one spare column and row in the buffer
    kDibTrackDirty = 0x20000u,         // blits add what they write to the dirty list
    kDibMirrored = 0x400u,             // set on mirrored copies
    kDibKeepFlag = 0x400000u,          // left unchanged by SetDrawFlags
    kDibCursor = 0x200u,               // the cursor's bitmap (bevel fills of the alpha bitmap)
};

class CKTDibDC : public CKTDC {
public:
    // A bitmap at screen position (x, y); mode 2 clears flag 0x400, mode 1 sets 0x400000.
    // The clip rectangle is (x, y, width, rows).
    CKTDibDC(int width, int height, int x, int y, int mode, uint32_t flags);
    // A bitmap at (0, 0) without clip rectangle.
    CKTDibDC(int width, int height);
    // A view of part of a parent bitmap (clipped to the parent); dx, dy receive how far
    // the corner moved. The parent must outlive it.
    CKTDibDC(CKTDibDC* parent, int x, int y, int width, int height, int* dxOut, int* dyOut);
    CKTDibDC(CKTDibDC* parent, CKTRect& r);
    virtual ~CKTDibDC();

    // CKTDC operations.
    int64_t GetScreenOrigin() const override;
    void SetOrigin(int x, int y) override;
    CKTDibDC* GetDibDC() const override;
    void FillRect(uint32_t colour, const CKTRect& r) override;
    void FillRect(uint32_t colour, int x, int y, int width, int height) override;
    void SetMode(int mode) override;
    void DrawLine(uint32_t colour, int x1, int y1, int x2, int y2, int width) override;
    void FillGradient(const CGradient2D& gradient, int x, int y, int gx, int gy, int width, int height,
                      int opacity) override;
    void BlitDC(const CKTDibDC* source, int x, int y) override;
    void BlitSpans(const CKTDibDC* source, int x, int y, int sx, int sy, const CEdgeList& spans) override;
    void Blit(int x, int y, const CKTDC* source, int sx, int sy, int width, int height, int flags) override;
    int IntersectsClip(CKTRect& r) override;
    void OnClipChanged(const CKTRect* top) override;
    using CKTDC::FillRoundRect;

    // Hooks: the gradient strip renderer calls the first after drawing.
    virtual void OnDrawn();
    virtual void OnHook2();

    // Copies, owned by the caller, at (0, 0), mode 0.
    virtual CKTDibDC* ScaleTo(int w, int h, uint32_t flags);
    virtual CKTDibDC* Resize(int w, int h, uint32_t flags);
    virtual CKTDibDC* Clone(int64_t flags = -1);
    virtual CKTDibDC* CreateMirrored(int flipX, int flipY);
    virtual CKTDibDC* Downscale(int n);
    virtual CAlphaDIB* GetAlphaDIB();
    virtual uint32_t* GetPixelAddress(int x, int y) const;

    // Drawing.
    virtual void DrawAALineMask(int x1, int y1, int x2, int y2, int ignored = 0);
    virtual void DrawAALine(uint32_t colour, int x1, int y1, int x2, int y2, int ignored = 0);
    virtual void BlendPixel(uint32_t rb, uint32_t g, uint32_t* pixel, int distance);
    virtual void DrawRoundRect(uint32_t colour, int x, int y, int width, int height, int radius);
    virtual void FillGlyphRun(uint32_t colour, const GlyphRun& run);
    virtual void FillRoundRect(uint32_t colour, int x, int y, int width, int height, int radius, int style,
                               int cornerMask);
    virtual void FillOutsideCorners(uint32_t colour, int x, int y, int width, int height, int radius, int style);
    virtual void SetTextValue(int value, int ignored = 0);
    virtual void DrawTextRect(const CKTString& text, CKTRect& r, int flags);
    virtual void FillRectAlpha(const CKTRect& r, uint32_t colour, int alpha);
    virtual void FillAlphaGradient(const CKTRect& r, uint32_t colour, int maxAlpha, int direction);
    virtual void FillSpans(uint32_t colour, int x, int y, const CEdgeList& spans);
    virtual void AddColourSpans(int dr, int dg, int db, const CEdgeList* spans);
    virtual void AddColourRect(int dr, int dg, int db, CKTRect& r);
    // The same with the amounts as a colour word (red, green, blue bytes).
    void AddColourRect(uint32_t amounts, CKTRect& r)
    {
        AddColourRect(static_cast<int>(amounts & 0xFF), static_cast<int>((amounts >> 8) & 0xFF),
                      static_cast<int>((amounts >> 16) & 0xFF), r);
    }
    virtual void AddColourRoundRect(int dr, int dg, int db, const CKTRect& r, int radius);
    virtual void BlendSpans(int x, int y, uint32_t colour, int percent, const CEdgeList& spans);
    virtual void BevelRoundEnd(int firstRow, int n, int r, int levelA, int levelB, int inset, int bottom,
                               int smoothLeft, int smoothRight);
    virtual void BevelRoundEndInner(int firstRow, int rowOffset, int inset, int innerRadius, int r, int levelA,
                                    int levelB);
    virtual void BevelBand(int firstRow, int n, int levelA, int levelB, int inset);
    virtual CDXYRect GetClipRect() const;

    // Access.
    int GetWidth() const { return m_pitch; }  // the pitch, not the constructed width
    int GetHeight() const { return m_rows; }
    int GetLogicalWidth() const { return m_width; }
    int GetLogicalHeight() const { return m_height; }
    int GetPitch() const { return m_pitch; }
    int GetRowPitch() const;
    uint32_t* GetBits() const;
    CKTDibDC* GetParent() const { return m_parent; }
    int GetScreenX() const { return m_screenX; }
    int GetScreenY() const { return m_screenY; }
    bool HasPixels() const { return m_pixels != nullptr; }
    uint8_t* GetCoverage() const { return m_coverage; }
    // Allocates the optional 8-bit coverage plane (cleared) that DrawAALineMask writes.
    bool CreateCoverage();
    const CRectList* GetDirtyRects() const { return m_dirty; }
    void ClearDirtyRects();
    void AddDirtyRect(const CKTRect& r);

    void Clear(uint32_t value);
    // Row y in device coordinates (for a sub-bitmap those of its root's buffer), unchecked.
    uint32_t* DeviceRow(int y) const { return Row(y); }
    void DebugPrint(int, int, int, int, int, int, int, int, int, int) {}

    // Buffer-only helpers (no origin, no clip rectangle).
    void FillHSpanClipped(uint32_t colour, int x1, int x2, int y);
    void FillVSpanClipped(uint32_t colour, int x, int y1, int y2);

    // Rows i of r (device coordinates) mixed from top to bottom with weight i * 255 / height.
    void FillVerticalGradient(const CKTRect& r, uint32_t top, uint32_t bottom, int ignored, const void* map,
                              int alpha);

    // Rarely used facilities.
    void ReplaceColour(uint32_t from, uint32_t to);
    void ReplaceColour(uint32_t from, uint32_t to, const CKTRect& r);
    void FlipRectVertically(const CKTRect& r);
    int IsVisible(const CKTRect& r) const;
    void BlendBlit(const CKTDibDC* source, int sx, int sy, int x, int y, int width, int height, int percent);
    void CollectColourRuns(const CKTRect& r, uint32_t key, CEdgeList& spans) const;
    void AddCrossFade(int x, int y, const CKTDibDC* a, const CKTDibDC* b, int ax, int ay, int bx, int by,
                      int width, int height, int percent);
    // Along each span, or down each column when the list's mode flag is set (x and y
    // exchanged); the blue channel of both mixed into grey.
    void BlendGreySpans(const CKTDibDC* source, int sx, int sy, const CEdgeList& spans, int percent);
    void BevelBar(int firstRow, int n, int r1, int r2, int levelA, int levelB, int inset, int edgeFlags);

protected:
    // Row y (device coordinates) of the buffer this bitmap draws into.
    uint32_t* Row(int y) const { return m_pixels + static_cast<int64_t>(y) * GetRowPitch(); }
    // Pixel (x, y) counted from this bitmap's own corner (a sub-bitmap's position added).
    const uint32_t* LocalRow(int y) const { return GetBits() + static_cast<int64_t>(y) * GetRowPitch(); }
    // A caller rectangle moved by the origin into device coordinates.
    CKTRect DeviceRect(const CKTRect& r) const
    {
        return CDXYRect(ClampToInt(int64_t(r.x) + m_originX), ClampToInt(int64_t(r.y) + m_originY), r.dx, r.dy);
    }
    void AddLevelRun(int row, int x0, int x1, int level);
    void AddLevelPixel(int row, int x, int level);

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pitch = 0;
    int32_t m_rows = 0;
    uint32_t* m_pixels = nullptr;
    uint8_t* m_coverage = nullptr;
    int32_t m_screenX = 0;
    int32_t m_screenY = 0;
    CKTDibDC* m_parent = nullptr;
    CRectList* m_dirty = nullptr;
    // A sub-bitmap's corner in the root bitmap's buffer; (0, 0) for a root bitmap.
    int32_t m_posX = 0;
    int32_t m_posY = 0;

private:
    void InitSubBitmap(CKTDibDC* parent, CKTRect& r, int* dxOut, int* dyOut);
    void Allocate(int width, int height, uint32_t flags);
};

// Buffer-limited cut of a blit rectangle against a destination and an optional source;
// 1 when something remains.
int ClipToBitmaps(const CKTDibDC* dest, int& x, int& y, int& width, int& height, int& sx, int& sy,
                  const CKTDibDC* source);

// Box-filtered resampling.
CKTDibDC* BoxResize(const CKTDibDC* source, int w, int h, uint32_t flags);
uint32_t BoxSample(const CKTDibDC* source, int x, int y, int w, int h);
void BoxResizeInto(const CKTRect& r, const CKTDibDC* source, CKTDibDC* dest);

// Nearest-neighbour scaled copies.
void StretchRect(CKTDibDC* dest, const CKTDibDC* source, const CKTRect& sr, const CKTRect& dr);
void StretchRectClipped(const CKTRect& sr, const CKTRect& dr, const CKTDibDC* source, CKTDibDC* dest);
