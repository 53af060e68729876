// Small pieces the widgets share.
#pragma once

#include "graphics/DIBDC32.h"
#include "graphics/IntMath.h"
#include "ui/Surf.h"

#include <algorithm>

// Pushes a surf's window rectangle on the clip stack for a scope; inside says whether the
// point (in the surf's coordinates) lies in what is left of it.
struct ScopedClip {
    ScopedClip(CSurf* s, int layout, SurfPoint p, ClipStack& c) : clip(c)
    {
        const CKTRect w = s->GetWindowRect(layout, 0);
        clip.Push(w);
        CKTRect v = clip.Top();
        v.Offset(-w.x, -w.y);
        inside = v.Contains(p.x, p.y);
    }
    ~ScopedClip() { clip.Pop(); }
    ScopedClip(const ScopedClip&) = delete;
    ScopedClip& operator=(const ScopedClip&) = delete;

    ClipStack& clip;
    bool inside = false;
};

// A point of a surf's coordinates in a child's.
inline SurfPoint ChildPoint(SurfPoint p, const CSurf* c, int layout)
{
    const CKTRect& r = c->m_rect[layout & 1];
    return SurfPoint{ClampToInt(int64_t(p.x) - r.x), ClampToInt(int64_t(p.y) - r.y)};
}

// Drops a held graphic-store image; its last reference frees the texture, whose name goes
// through the deletion queue.
inline void ReleaseImageRef(CDIBDC32*& image)
{
    if (image)
        image->Release();
    image = nullptr;
}
