// Small pieces the widgets share.
#pragma once

#include "graphics/DIBDC32.h"
#include "graphics/IntMath.h"
#include "ui/GraphicStore.h"
#include "ui/Surf.h"

#include <algorithm>
#include <climits>
#include <vector>

// Pushes a surf's window rectangle on the clip stack for a scope; inside says whether the
// point (in the surf's coordinates) lies in what is left of it.
struct ScopedClip {
    ScopedClip(CSurf* s, int layout, SurfPoint p, ClipStack& c) : clip(c)
    {
        const CKTRect w = s->GetWindowRect(layout, 0);
        clip.Push(w);
        inside = InWindowClip(p, w, clip.Top());
    }
    ~ScopedClip() { clip.Pop(); }
    ScopedClip(const ScopedClip&) = delete;
    ScopedClip& operator=(const ScopedClip&) = delete;

    ClipStack& clip;
    bool inside = false;
};

// Whether a surf shows in a layout now: neither it nor an ancestor hidden, transparent or kept
// to the other layout.
inline bool ShownNow(const CSurf* s, int layout)
{
    const uint32_t other = (layout & 1) ? SURF_STYLE_LAYOUT0_ONLY : SURF_STYLE_LAYOUT1_ONLY;
    for (; s; s = s->m_parent)
        if ((s->m_state & SURF_HIDDEN) || s->m_alpha < 1 || (s->m_style & other))
            return false;
    return true;
}

// Drops a held graphic-store image; its last reference frees the texture, whose name goes
// through the deletion queue.
inline void ReleaseImageRef(CDIBDC32*& image)
{
    if (image)
        image->Release();
    image = nullptr;
}

// Whether a held image is one the store released (replaced or deleted under its id).
inline bool IsReleased(const CDIBDC32* image, const std::vector<int>& ids)
{
    return image && std::find(ids.begin(), ids.end(), image->m_id) != ids.end();
}

// A graphic-store image (unscaled) with a reference held; null when the store has none.
inline CDIBDC32* HoldStoreImage(int id)
{
    CDIBDC32* image = g_pGraphicStore ? g_pGraphicStore->FindImage(id, 0) : nullptr;
    if (image)
        image->AddRef();
    return image;
}

// Drops a held image the store released and holds what the store has under its id now (none
// when it was deleted); true when it was released.
inline bool RefetchReleased(CDIBDC32*& image, int id, const std::vector<int>& ids)
{
    if (!IsReleased(image, ids))
        return false;
    ReleaseImageRef(image);
    image = HoldStoreImage(id);
    return true;
}
