// Labels and overlays of the plan view, and the view's placement of its overlays.
#include "ui/planview/SurfPlanViewChildren.h"

#include "foundation/Debug.h"
#include "graphics/FontServer.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "plan/PlanMath.h"
#include "plan/Tesselation.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/planview/SurfPlanView.h"

#include <algorithm>
#include <epoxy/gl.h>

namespace {

// With each difference held to 2^31 - 1, a square stays under 2^62, so dx * dx + dy * dy stays
// under 2^63.
constexpr int64_t kMaxDiff = INT32_MAX;

// The low half holds x and the high half y. Going through uint64_t makes the shift a plain bit
// move for negative values too: 0xFFFFFFFF00000005 gives x = 5, y = -1.
SurfPoint Unpack(int64_t p)
{
    return SurfPoint{int32_t(uint32_t(uint64_t(p))), int32_t(uint32_t(uint64_t(p) >> 32))};
}

// Screen-point differences are clamped so that two squares fit a signed 64-bit sum.
int64_t Diff(int64_t a, int64_t b) { return ClampInt64(a - b, -kMaxDiff, kMaxDiff); }

// Three alphas from messages, any int32 each: the second product may pass 64 bits.
int Alpha3(int a, int layoutAlpha, int entityAlpha)
{
    // The first factor is widened to 64 bits before the multiplication, so two int32 alphas cannot
    // overflow it. Alphas 128, 128 and 255 give 128 * 128 / 255 = 64, and the last factor leaves
    // that at 64.
    return MulDivToInt(int64_t(a) * layoutAlpha / 255, entityAlpha, 255);
}

}  // namespace

// The result is null when there is no view or the view finds no entity for the indexes. Callers
// test it at each use and must not keep it, since an update of the view replaces the entities.
CScreenCoordinateProvider* PlanBinding::Provider(const CSurfPlanView1* view) const
{
    return view ? view->GetCoordinateProvider(layoutIndex, entityIndex) : nullptr;
}

// --- label

CSurfPlanViewText::CSurfPlanViewText(CSurfPlanView1* view, int id)
    : CSurfText(view, id, CKTRect(), CKTRect(), 24), m_view(view)
{
}

int CSurfPlanViewText::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    // The two indexes come before the text's own fields in the message, so they are read first.
    // They are stored only once the base class has accepted the rest; a failed update keeps the
    // old binding.
    const int li = msg->GetInt32(), ei = msg->GetInt32();
    if (!CSurfText::UpdateFromMessage(msg, version))
        return 0;
    m_binding.layoutIndex = li;
    m_binding.entityIndex = ei;
    return 1;
}

// A label has no position of its own: each draw centres it on its entity's current screen point.
// Without an entity it draws nothing and returns 0.
int CSurfPlanViewText::Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    CScreenCoordinateProvider* p = m_binding.Provider(m_view);
    if (!p)
        return 0;
    const int L = dc.layout & 1;
    // Measuring happens only when the content has changed. The size is kept in m_measuredW and
    // m_measuredH so that later frames can centre the label without asking the font server again.
    if ((m_state & SURF_CONTENT_CHANGED) && g_pFontServer) {
        const TextExtent e = g_pFontServer->GetTextExtent(m_layoutSize[L], m_text, 0);
        m_measuredW = e.width;
        m_measuredH = e.height;
        m_rect[0].dx = m_rect[1].dx = e.width;
        m_rect[0].dy = m_rect[1].dy = e.height;
    }
    const int a = Alpha3(alpha, m_view->GetLayoutAlpha(m_binding.layoutIndex), p->GetAlpha());
    const SurfPoint s = Unpack(p->GetScreenPoint());
    // The halves are truncated: a point at x = 100 and a width of 31 put the left edge at 85. The
    // difference is formed in 64 bits and clamped, because the point may lie far off the screen.
    m_rect[L].x = ClampInt32(int64_t(s.x) - m_measuredW / 2);
    m_rect[L].y = ClampInt32(int64_t(s.y) - m_measuredH / 2);
    return CSurfText::Draw(a, clip, matrix, dc);
}

// --- overlay

CSurfPlanViewOverlay::CSurfPlanViewOverlay(CSurfPlanView1* view, int id, const CKTRect& r0, const CKTRect& r1)
    : CSurf(view, id, r0, r1, kSurfPlanOverlay), m_view(view)
{
}

CSurfPlanViewOverlay::~CSurfPlanViewOverlay()
{
    // Both buffers go to the delete queue, so the destructor itself makes no GL call.
    CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_leaderBuffer[0]);
    CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_leaderBuffer[1]);
    // The view is not told: a removed overlay may outlive it in the garbage; the view sees
    // its child list change instead.
}

int CSurfPlanViewOverlay::UpdateFromMessage(CKTMSGReader* msg, int)
{
    const int li = msg->GetInt32(), ei = msg->GetInt32();
    m_binding.layoutIndex = li;
    m_binding.entityIndex = ei;
    // A new binding means another anchor, so the view is asked to place its overlays again.
    if (m_view)
        m_view->InvalidateOverlays();
    return 1;
}

bool CSurfPlanViewOverlay::Bound() const { return m_binding.Provider(m_view) != nullptr; }

// If the entity is not found, m_anchor keeps its last value. PlaceOverlays and ReportPosition call
// this before they read the anchor; DrawLeader refreshes it by itself.
void CSurfPlanViewOverlay::UpdateAnchorPoint()
{
    if (CScreenCoordinateProvider* p = m_binding.Provider(m_view))
        m_anchor = Unpack(p->GetScreenPoint());
}

// LayOutSide scales the overlay's share of the edge by this value. An overlay without an entity
// counts as opaque here.
int CSurfPlanViewOverlay::GetAnchorAlpha()
{
    CScreenCoordinateProvider* p = m_binding.Provider(m_view);
    return p ? p->GetAlpha() : 255;
}

int CSurfPlanViewOverlay::GetContentAlpha()
{
    CScreenCoordinateProvider* p = m_binding.Provider(m_view);
    return p ? p->GetTargetAlpha() : 255;
}

int CSurfPlanViewOverlay::PlacementMode(int layout) const
{
    if ((layout & 1) == 0)
        return int((m_style >> 16) & 0xff);
    // Layout 1 uses the top byte of the style, which also contains the report bit, so that bit is
    // masked out first. Style 0x25070000 gives mode 7 for layout 0 and mode 5 for layout 1.
    return int(((m_style & ~kPlanOverlayReport) >> 24) & 0xff);
}

void CSurfPlanViewOverlay::SetAnchoredRect(int layout, const CKTRect& r)
{
    const int L = layout & 1;
    const uint32_t bit = L ? PLAN_OVERLAY_PLACED1 : PLAN_OVERLAY_PLACED0;
    // The first placement in a layout sets the rectangle at once, as there is no earlier place to
    // move from. Later ones are animated.
    if (!(m_state & bit)) {
        m_state |= bit;
        m_target = r;
        SetRect(L, r, 1);
        return;
    }
    // PlaceOverlays may ask for the same place again and again; returning here keeps a running
    // animation from being restarted.
    if (r == m_target)
        return;
    m_target = r;
    // The movement starts from m_rect[L], the place reached so far, so a target that changes
    // midway causes no jump.
    AnimateRect(L, ANIM_RECT, m_rect[L], r, 0, 500, 0, CURVE_FOLLOW, 0);
}

void CSurfPlanViewOverlay::ReportPosition()
{
    UpdateAnchorPoint();
    if (m_anchor.x == m_lastReported.x && m_anchor.y == m_lastReported.y)
        return;
    m_lastReported = m_anchor;
    // The controller gets the main-window point.
    const SurfPoint o = m_view ? m_view->WindowOrigin() : SurfPoint{};
    // The 12 bytes are three 32-bit values: id, x and y. The sums are formed in 64 bits and
    // clamped before they are added.
    CKTMSG m(0, SessionMsg::kOverlayPosition, 12);
    m.AddInt32(m_id);
    m.AddInt32(ClampInt32(int64_t(m_anchor.x) + o.x));
    m.AddInt32(ClampInt32(int64_t(m_anchor.y) + o.y));
    if (m_host)
        m_host->Send(&m);
}

int CSurfPlanViewOverlay::Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    CScreenCoordinateProvider* p = m_binding.Provider(m_view);
    if (!p)
        return 0;
    return CSurf::Draw(Alpha3(alpha, m_view->GetLayoutAlpha(m_binding.layoutIndex), p->GetAlpha()), clip, matrix, dc);
}

void CSurfPlanViewOverlay::DrawLeader(int alpha, ClipStack&, const float* matrix, SurfDrawContext& dc)
{
    CScreenCoordinateProvider* p = m_binding.Provider(m_view);
    if (!p)
        return;
    const int L = dc.layout & 1;
    // This is still 255 times too large; ShaderAlpha below does the division.
    const int64_t v = int64_t(Alpha3(alpha, m_view->GetLayoutAlpha(m_binding.layoutIndex), p->GetAlpha())) * m_alpha;
    m_anchor = Unpack(p->GetScreenPoint());
    CKTRect& r = m_rect[L];
    // In mode 0 the overlay sits centred on its anchor, moved here at each draw without animation,
    // and gets neither marker nor leader.
    if (PlacementMode(L) == 0) {
        r.x = ClampInt32(int64_t(m_anchor.x) - r.dx / 2);
        r.y = ClampInt32(int64_t(m_anchor.y) - r.dy / 2);
        return;
    }
    const int64_t ax = m_anchor.x, ay = m_anchor.y;
    // Each value tells how far the anchor lies beyond one side; negative or zero means it does
    // not. For a rectangle covering x 100..149 and an anchor at x = 80, dl = 20 and dr = -69.
    const int64_t dl = r.x - ax, dr = ax - (int64_t(r.x) + r.dx - 1);
    const int64_t dt = r.y - ay, db = ay - (int64_t(r.y) + r.dy - 1);
    const int64_t hx = std::max(dl, dr), hy = std::max(dt, db);
    // The anchor is under the overlay or on its border, so there is nothing to connect.
    if (hx <= 0 && hy <= 0)
        return;
    SurfPoint attach;
    // The leader ends at the middle of the side the anchor is farthest beyond; a tie goes to top
    // or bottom. With gaps hx = 20 and hy = 10 on the left and top, it ends on the left side.
    if (hx > hy)
        attach = dl > dr ? SurfPoint{r.x, ClampInt32(int64_t(r.y) + r.dy / 2)}
                         : SurfPoint{ClampInt32(int64_t(r.x) + r.dx - 1), ClampInt32(int64_t(r.y) + r.dy / 2)};
    else
        attach = dt > db ? SurfPoint{ClampInt32(int64_t(r.x) + r.dx / 2), r.y}
                         : SurfPoint{ClampInt32(int64_t(r.x) + r.dx / 2), ClampInt32(int64_t(r.y) + r.dy - 1)};
    const int a = ShaderAlpha(v);  // v / 255, clamped
    if (a < 1 || !g_pVertexAlphaColorShader)
        return;
    m_view->DrawMarker(a, matrix, dc, m_anchor);
    // Leader vertices are in the view's window coordinates.
    float m[16];
    MatrixTranslate(matrix, m, float(dc.x), float(dc.y), 0);
    const bool same = attach.x == m_cachedAttach.x && attach.y == m_cachedAttach.y && m_anchor.x == m_cachedAnchor.x &&
                      m_anchor.y == m_cachedAnchor.y;
    // Unchanged end points reuse the uploaded vertices. The buffer test covers the time before the
    // first upload, when both names are -1.
    if (same && m_leaderBuffer[m_currentBuffer] >= 0) {
        g_pVertexAlphaColorShader->Draw(m, a, m_leaderBuffer[m_currentBuffer], GL_TRIANGLE_STRIP, 6, 1, nullptr);
        return;
    }
    const int64_t dx = Diff(attach.x, ax), dy = Diff(attach.y, ay);
    const uint32_t len = IntegerSqrt(uint64_t(dx * dx + dy * dy));
    if (len == 0)
        return;  // no leader of length 0
    // (nx, ny) is the leader's direction with length 2.25, and (ny, -nx) is the same length across
    // it. For dx = 30, dy = 40 the length is 50 and the sideways offset (1.8, -1.35).
    const float nx = float(dx) / float(len) * 2.25f, ny = float(dy) / float(len) * 2.25f;
    const float fax = float(ax), fay = float(ay), fbx = float(attach.x), fby = float(attach.y);
    // The strip has three lines of two points: colour 0 on both outer lines and opaque white in
    // the middle, so the leader fades out towards its edges.
    m_leader[0] = {fax + ny, fay - nx, 0, 0};
    m_leader[1] = {fbx + ny, fby - nx, 0, 0};
    m_leader[2] = {fax, fay, 0, 0xFFFFFFFFu};
    m_leader[3] = {fbx, fby, 0, 0xFFFFFFFFu};
    m_leader[4] = {fax - ny, fay + nx, 0, 0};
    m_leader[5] = {fbx - ny, fby + nx, 0, 0};
    // Only a leader whose overlay has reached its target is worth keeping in a buffer. The two
    // buffers are used in turn, so an upload does not overwrite the one drawn last.
    if (r == m_target) {
        m_cachedAttach = attach;
        m_cachedAnchor = m_anchor;
        m_currentBuffer ^= 1;
        int& b = m_leaderBuffer[m_currentBuffer];
        if (b < 0) {
            GLuint n = 0;
            glGenBuffers(1, &n);
            b = int(n);
            glBindBuffer(GL_ARRAY_BUFFER, n);
            glBufferData(GL_ARRAY_BUFFER, sizeof m_leader, m_leader, GL_DYNAMIC_DRAW);
        } else {
            glBindBuffer(GL_ARRAY_BUFFER, GLuint(b));
            glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof m_leader, m_leader);
        }
        g_pVertexAlphaColorShader->Draw(m, a, b, GL_TRIANGLE_STRIP, 6, 1, nullptr);
    } else {
        // While the overlay moves, the vertices change with each frame and are passed directly.
        // The cached points and the current buffer stay as they were and still match each other.
        g_pVertexAlphaColorShader->Draw(m, a, 0, GL_TRIANGLE_STRIP, 6, 1, m_leader);
    }
}

// --- placement

void SpreadAlongEdge(int64_t* pos, const int64_t* size, int n, int64_t e0, int64_t e1)
{
    if (n <= 0)
        return;
    // The middle overlay keeps its place and its neighbours are pushed outwards from it, one pixel
    // beyond the lower one's size. Sizes of 20 at 50, 55, 60 become 34, 55, 76.
    const int mid = n / 2;
    for (int j = mid - 1; j >= 0; --j)
        if (pos[j] + size[j] >= pos[j + 1])
            pos[j] = pos[j + 1] - size[j] - 1;
    for (int j = mid + 1; j < n; ++j)
        if (pos[j] <= pos[j - 1] + size[j - 1])
            pos[j] = pos[j - 1] + size[j - 1] + 1;
    // Both passes stop at the list's ends.
    int64_t start = e0;
    for (int j = 0; j < n && pos[j] - size[j] / 2 < start; ++j) {
        pos[j] = start + size[j] / 2;
        start += size[j];
    }
    int64_t end = e1;
    // Packing back from the far end runs last, so it wins when the edge is too short. With e1 =
    // 80, positions 34, 55, 76 of size 20 become 30, 50, 70.
    for (int j = n - 1; j >= 0 && pos[j] + size[j] / 2 > end; --j) {
        pos[j] = end - size[j] / 2;
        end -= size[j];
    }
}

namespace {

constexpr int kMaxPerSide = 32;

// Right and bottom are corrected before left and top, so a rectangle larger than the view keeps
// its top left corner visible. In a view 100 wide, x = 90 with width 30 becomes 70.
CKTRect KeepInside(CKTRect r, const CKTRect& v)
{
    int64_t x = r.x, y = r.y;
    const int64_t right = x + r.dx - 1, vright = int64_t(v.x) + v.dx - 1;
    if (right > vright)
        x -= right - vright;
    if (x < v.x)
        x = v.x;
    const int64_t bottom = y + r.dy - 1, vbottom = int64_t(v.y) + v.dy - 1;
    if (bottom > vbottom)
        y -= bottom - vbottom;
    if (y < v.y)
        y = v.y;
    r.x = ClampInt32(x);
    r.y = ClampInt32(y);
    return r;
}

void LayOutSide(int side, int L, CSurfPlanViewOverlay** list, int n, int mode5Side, const CKTRect& V)
{
    if (n == 0)
        return;
    const bool vertical = side <= 2;
    // "Goes before": a smaller anchor coordinate; equal ones keep child order.
    std::stable_sort(list, list + n, [vertical](CSurfPlanViewOverlay* a, CSurfPlanViewOverlay* b) {
        return vertical ? a->m_anchor.y < b->m_anchor.y : a->m_anchor.x < b->m_anchor.x;
    });
    const int64_t e0 = vertical ? V.y : V.x;
    const int64_t e1 = vertical ? int64_t(V.y) + V.dy - 1 : int64_t(V.x) + V.dx - 1;
    int64_t pos[kMaxPerSide], size[kMaxPerSide];
    int64_t cursor = e0;
    for (int j = 0; j < n; ++j) {
        CSurfPlanViewOverlay* o = list[j];
        const CKTRect r = o->GetRect(L);
        const int64_t p = std::clamp(o->GetAnchorAlpha(), 0, 255);
        const int64_t extent = vertical ? r.dy : r.dx;
        // A fading overlay claims less of the edge, so its neighbours close up gradually: height
        // 40 at alpha 51 counts as 8.
        size[j] = extent * p / 255;
        if (vertical && mode5Side && o->PlacementMode(L) == 5) {
            // Mode 5 stacks from the top of the edge instead of following the anchors; dividing by
            // 510 gives half the scaled size, thus the centre. Opaque heights 40 and 30 from 0 get
            // centres 20 and 55.
            pos[j] = cursor + extent * p / 510;
            cursor += size[j];
        } else {
            // For a view of no extent e1 is e0 - 1; the max keeps the lower bound of std::clamp
            // from exceeding the upper one.
            pos[j] = std::clamp<int64_t>(vertical ? o->m_anchor.y : o->m_anchor.x, e0, std::max(e0, e1));
        }
    }
    SpreadAlongEdge(pos, size, n, e0, e1);
    for (int j = 0; j < n; ++j) {
        CSurfPlanViewOverlay* o = list[j];
        const CKTRect r = o->GetRect(L);
        int64_t x, y;
        // The position is a centre along the edge, and the full size is used here, so fading
        // narrows the spacing but not the overlay.
        switch (side) {
        case 1: x = V.x; y = pos[j] - r.dy / 2; break;
        case 2: x = int64_t(V.x) + V.dx - r.dx - 1; y = pos[j] - r.dy / 2; break;
        case 3: x = pos[j] - r.dx / 2; y = V.y; break;
        default: x = pos[j] - r.dx / 2; y = int64_t(V.y) + V.dy - r.dy - 1; break;
        }
        o->SetAnchoredRect(L, CKTRect(ClampInt32(x), ClampInt32(y), r.dx, r.dy));
    }
}

}  // namespace

void CSurfPlanView1::PlaceOverlays(int layout)
{
    const int L = layout & 1;
    const CKTRect V = m_viewRect[L];
    int64_t sx = 0, sy = 0;
    int count = 0;
    // All anchors are refreshed and averaged before any overlay is placed, because modes 6, 7 and
    // 8 are judged against the common centre.
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (c->m_type == kSurfPlanOverlay) {
            auto* o = static_cast<CSurfPlanViewOverlay*>(c);
            o->UpdateAnchorPoint();
            sx += o->m_anchor.x;
            sy += o->m_anchor.y;
            ++count;
        }
    // The anchors are view-local, so is the centre. The mean is signed: anchors left of or
    // above the view give a negative sum.
    if (count >= 2) {
        m_overlayCentre = SurfPoint{int(sx / count), int(sy / count)};
    } else {
        // The mean of a single anchor would be that anchor itself and give modes 6 to 8 no
        // direction, so the middle of the view serves instead.
        const CKTRect own = m_rect[L];
        m_overlayCentre = SurfPoint{own.dx / 2, own.dy / 2};
    }
    CSurfPlanViewOverlay* lists[4][kMaxPerSide];
    int n[4] = {0, 0, 0, 0};
    auto put = [&](int side, CSurfPlanViewOverlay* o) {
        // The lists have a fixed size; an overlay beyond the 32nd on a side is left where it is.
        if (n[side] < kMaxPerSide)
            lists[side][n[side]++] = o;
    };
    for (CSurf* c = m_firstChild; c; c = c->m_next) {
        if (c->m_type != kSurfPlanOverlay)
            continue;
        auto* o = static_cast<CSurfPlanViewOverlay*>(c);
        const int64_t dx = Diff(o->m_anchor.x, m_overlayCentre.x), dy = Diff(o->m_anchor.y, m_overlayCentre.y);
        const CKTRect r = o->GetRect(L);
        switch (o->PlacementMode(L)) {
        case 1: put(1, o); break;
        case 2:
        case 5: put(0, o); break;
        case 3: put(2, o); break;
        case 4: put(3, o); break;
        case 6: put(dy <= 0 ? 2 : 3, o); break;
        case 7:
            // The larger offset from the centre decides: dx = -30, dy = 20 goes left, and equal
            // offsets go to top or bottom.
            if ((dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy))
                put(dx <= 0 ? 0 : 1, o);
            else
                put(dy <= 0 ? 2 : 3, o);
            break;
        case 8: {
            const uint32_t len = IntegerSqrt(uint64_t(dx * dx + dy * dy));
            if (len == 0)
                break;
            // Mode 8 pushes the overlay away from the centre by the mean of its width and height.
            // Anchor (130, 140), centre (100, 100) and size 60 x 40 give k = 50 and the corner
            // (130, 160).
            const int64_t k = (int64_t(r.dx) + r.dy) / 2;
            const CKTRect t(ClampInt32(int64_t(o->m_anchor.x) - r.dx / 2 + dx * k / len),
                            ClampInt32(int64_t(o->m_anchor.y) - r.dy / 2 + dy * k / len), r.dx, r.dy);
            o->SetRect(L, KeepInside(t, V), 1);
            break;
        }
        case 16: {
            const CKTRect t(ClampInt32(int64_t(o->m_anchor.x) - r.dx / 2), ClampInt32(int64_t(o->m_anchor.y) - r.dy / 2),
                            r.dx, r.dy);
            o->SetRect(L, KeepInside(t, V), 1);
            break;
        }
        default:
            break;
        }
    }
    // Only the left list can hold mode 5 overlays, so only this call turns stacking on.
    LayOutSide(1, L, lists[0], n[0], 1, V);
    LayOutSide(2, L, lists[1], n[1], 0, V);
    LayOutSide(3, L, lists[2], n[2], 0, V);
    LayOutSide(4, L, lists[3], n[3], 0, V);
}
