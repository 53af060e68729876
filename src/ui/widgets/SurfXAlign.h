// The alignment row (type 10): its children side by side at their own widths, placed around
// an anchor, at an edge, or squeezed when the row is wider than the container. The row is
// laid out just before the container is drawn, when something it depends on changed.
#pragma once

#include "ui/Surf.h"

// Style bits of the container.
enum : uint32_t {
    XALIGN_FULL_HEIGHT = 0x10000,
    XALIGN_LEFT = 0x20000,
    XALIGN_RIGHT = 0x40000,
};
// State bit of a child that may be narrowed when the row does not fit.
enum : uint32_t { XALIGN_SHRINKABLE = 0x400 };

class CSurfXAlign : public CSurf {
public:
    CSurfXAlign(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);

    int Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;

    void LayoutChildren(int layout);

    int m_anchor[2] = {0, 0};
    int m_lastLayout = LAYOUT_ANY;
};
