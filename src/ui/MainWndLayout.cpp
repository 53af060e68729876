// The window's geometry and the frame drawn in it: sizes, orientation, the projection, the
// animated switch between the two layouts, and composing a frame on the shell's GL thread.
#include "ui/MainWnd.h"
#include "ui/MainWndShell.h"

#include <epoxy/gl.h>

#include "foundation/Debug.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Matrix.h"
#include "link/KTMSG.h"
#include "ui/GraphicStore.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"

#include <algorithm>

// Keeps two rectangles, one per layout, and draws the tree through matrices derived from the
// current one. Relayout stores a new size, reports it to the session, rebuilds viewport and
// projection, and starts an animation whose steps come back through ApplyAnimationStep. Those
// steps change the view transform and m_switchFraction, which ComposeFrame reads for each frame
// while m_switchKey is not 0. SetSize only leaves a flag for the render loop. Render frees garbage
// first, then composes under the draw lock and flushes the GL deletes last.
void ResetStencilCache();

// The top and bottom planes are passed swapped, so y grows downward. With depth at twice nearZ,
// the plane z = 0 fills the window: for 1024 wide, the half-width of 256 at the near plane becomes
// 512 at double the distance.
void CMainWnd::SetupProjection(int width, int height, float nearZ, float farZ, float depth)
{
    const float w = float(width), h = float(height);
    float frustum[16];
    MatrixFrustum(frustum, -w / 4, w / 4, h / 4, -h / 4, nearZ, farZ);
    MatrixTranslate(frustum, m_projection, -w / 2, -h / 2, depth);
}

void CMainWnd::Render()
{
    // EmptyGarbage takes the draw lock itself and needs this thread's GL context, as the freed
    // objects may make GL calls.
    EmptyGarbage();
    CScopedLock lock(m_drawLock);
    Budget()->NewFrame();
    // What the GPU took for an earlier frame, read without waiting.
    if (const int64_t gpu = m_gpuTimer.Take())
        m_lastGpuNs.store(gpu, std::memory_order_relaxed);
    m_gpuTimer.Begin();
    m_appliedClearColor = m_colour[0];
    // The low byte is red, then green, then blue: 0x0000ff gives pure red. Colour 0 leaves the
    // clear colour GL already has.
    if (m_colour[0] != 0) {
        const int c = m_colour[0];
        glClearColor((c & 0xff) / 255.0f, ((c >> 8) & 0xff) / 255.0f, ((c >> 16) & 0xff) / 255.0f, 1.0f);
    }
    ComposeFrame();
    m_gpuTimer.End();
    if (g_pGraphicStore)
        g_pGraphicStore->FlushDeletes();
    else
        CGLDeleteQueue::Instance()->FlushDeletes();
}

void CMainWnd::ComposeFrame()
{
    SurfDrawContext dc;
    dc.layout = g_currentLayout;
    dc.transitionMode = m_switchKey;
    dc.transitionFraction = m_switchFraction;
    CKTRect r = GetDrawRect(dc);
    // During a switch the clip is a square of the longer side, so neither orientation is cut: 1024
    // by 576 becomes 1024 by 1024.
    if (m_switchKey) {
        const int side = std::max(r.dx, r.dy);
        r.dx = r.dy = side;
    }
    ClipStack clip;
    clip.Reset(r);
    float look[16];
    MatrixMultiply(look, m_lookAt, m_view);
    MatrixMultiply(m_baseMatrix, m_projection, look);
    const float* m = m_baseMatrix;
    float own[16];
    if ((m_state & SURF_VIEW_TRANSFORM) || m_rotation[0] || m_rotation[1] || m_rotation[2]) {
        BuildOwnMatrix(m_baseMatrix, own, 0, 0, m_rect[g_currentLayout & 1]);
        m = own;
    }
    if (m_state & SURF_CONTENT_CHANGED)
        DrawContent(m_alpha, clip, m, dc);
    // The 64-bit product avoids int overflow, and the lower limits of 1 keep every bound above
    // zero.
    const int64_t screen = std::max<int64_t>(1, std::min<int64_t>(int64_t(r.dx) * r.dy, int64_t(1) << 40));
    const int64_t windows = std::max<int64_t>(1, budgets::Scaled(budgets::kFrameFillWindows));
    dc.bound = FrameCost{windows * screen, std::max<int64_t>(1, budgets::Scaled(budgets::kFrameVertices)),
                         std::max<int64_t>(1, budgets::Scaled(budgets::kFrameSurfaces))};
    // When the increment wraps to 0, 1 is used instead, so no frame carries the number 0.
    m_frameNumber = m_frameNumber + 1 ? m_frameNumber + 1 : 1;
    dc.frame = m_frameNumber;
    dc.window = dc.pixelClip = r;
    DrawChildrenWithinFill(FirstChildWithinFill(clip, dc), m_alpha, clip, m, dc);
    // One line when frames start to leave surfaces out, not one a frame.
    if (dc.fillSkipped && !m_lastFrameSkipped)
        LogMessage("frame: past its bounds (%d windows, %d vertices, %d surfaces), %d left out\n", int(windows),
                   int(dc.bound.vertices), int(dc.bound.surfaces), dc.fillSkipped);
    m_lastFrameSkipped = dc.fillSkipped;
    m_lastFrameCost = dc.spent;
}

void CMainWnd::Relayout(int layout, int width, int height, const int* insets)
{
    layout &= 1;
    ResetStencilCache();
    // Insets are in shell units and are taken off before scaling: width 400 with 10 on each side
    // at scale 2 gives 760. Without insets, the stored m_insets stay in force.
    if (insets) {
        width = (width - insets[0] - insets[1]) * m_scale;
        height = (height - insets[2] - insets[3]) * m_scale;
        for (int i = 0; i < 4; ++i)
            m_insets[i] = insets[i] * m_scale;
    } else {
        width *= m_scale;
        height *= m_scale;
    }
    width = std::max(1, width);
    height = std::max(1, height);
    m_rect[layout] = CKTRect(0, 0, width, height);
    CKTMSG m(0, SessionMsg::kLayoutSize, 12);
    m.AddInt32(layout);
    m.AddInt32(width);
    m.AddInt32(height);
    Send(&m);
    // Both switches are stopped first, so that only one animation drives m_switchFraction. The new
    // one starts from the fraction reached so far.
    StopAnimations(ANIM_LAYOUT0, LAYOUT_ANY);
    StopAnimations(ANIM_LAYOUT1, LAYOUT_ANY);
    if (layout == 1) {
        StartAnimation(ANIM_LAYOUT1, m_switchFraction, 1000, 0, 250, CURVE_LINEAR, 1, 0, 0);
        m_switchKey = 2;
    } else {
        StartAnimation(ANIM_LAYOUT0, m_switchFraction, 1000, 0, 250, CURVE_LINEAR, 1, 0, 0);
        m_switchKey = 1;
    }
    g_currentLayout = layout;
    glViewport(m_insets[0], m_insets[3], width, height);
    CheckGL();
    MatrixLookAt(m_lookAt, 0.0f, 0.0f, 1.5f, 0.0f, 0.0f, -5.0f, 0.0f, 1.0f, 0.0f);
    MatrixIdentity(m_view);
    // A size of 1024 by 576 gives f = 1, and 2048 by 1152 gives 2. Near, far and depth scale
    // together, which keeps depth at twice the near distance.
    const float f = (height / 576.0f + width / 1024.0f) * 0.5f;
    SetupProjection(width, height, 1000.0f * f, 3000.0f * f, -2000.0f * f);
    CheckGL();
    // A switch of duration 0 finishes at its first step; without any step it ends here.
    if (!FindAnimationByKey(ANIM_LAYOUT0) && !FindAnimationByKey(ANIM_LAYOUT1)) {
        m_switchKey = 0;
        m_switchFraction = 0;
    }
    Invalidate();
}

void CMainWnd::ApplyAnimationStep(CSurfAnimation* a)
{
    if (a->m_key != ANIM_LAYOUT0 && a->m_key != ANIM_LAYOUT1) {
        CSurf::ApplyAnimationStep(a);
        return;
    }
    if (!a->m_done) {
        m_switchFraction = a->m_value;
        const CKTRect& A = m_rect[a->m_key == ANIM_LAYOUT1 ? 0 : 1];
        const CKTRect& B = m_rect[a->m_key == ANIM_LAYOUT1 ? 1 : 0];
        // A layout that was never sized has no width to divide by. Otherwise the new layout starts
        // stretched by the ratio of the two sizes, in thousandths: from 1024 by 576 to 576 by 1024
        // the start is 562 by 1777 at offset -125, 398, and it is interpolated towards 1000 by
        // 1000 at 0, 0.
        if (A.dx > 0 && A.dy > 0) {
            const int64_t sx = int64_t(B.dx) * 1000 / A.dx, sy = int64_t(B.dy) * 1000 / A.dy;
            const int64_t ox = ((B.dx / 2 - A.dx / 2) + int64_t(B.x) - A.x) * sx / 1000;
            const int64_t oy = ((B.dy / 2 - A.dy / 2) + int64_t(B.y) - A.y) * sy / 1000;
            const CKTRect start{int(ox), int(oy), int(sx), int(sy)};
            const CKTRect vt = CKTRect::Interpolate(start, CKTRect(0, 0, 1000, 1000), a->m_value);
            SetViewTransform(vt);
        }
        Invalidate();
        return;
    }
    g_currentLayout = a->m_key == ANIM_LAYOUT0 ? 0 : 1;
    m_switchKey = 0;
    SetViewTransform(CKTRect(0, 0, 1000, 1000));
    // With the bit cleared, ComposeFrame draws straight from m_baseMatrix again, unless a rotation
    // is set.
    m_state &= ~SURF_VIEW_TRANSFORM;
    Invalidate();
    m_switchFraction = 0;
}

void CMainWnd::SetSize(int width, int height)
{
    {
        CScopedLock lock(m_drawLock);
        m_rect[0].dx = width;
        m_rect[0].dy = height;
        m_state |= SURF_SIZE_CHANGED;
    }
    m_redrawEvent.Signal();
}

// Takes effect at once, without animation or new projection; any value but 0 selects layout 1.
void CMainWnd::SetOrientation(int o)
{
    g_currentLayout = o ? 1 : 0;
    LogMessage("MainWnd Orientation is now %d\n", o);
}
