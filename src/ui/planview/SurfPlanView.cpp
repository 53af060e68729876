// The plan view: property updates, drawing, controller animations and jogs.
#include "ui/planview/SurfPlanView.h"

#include "foundation/Debug.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/GLUpload.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"
#include "graphics/PNGDecode.h"
#include "graphics/PictureLimits.h"
#include "link/MsgReader.h"
#include "media/JPEGDecode.h"
#include "plan/PlanImages.h"
#include "plan/PlanMath.h"
#include "ui/ResourceManager.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/planview/SurfPlanViewChildren.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <epoxy/gl.h>
#include <mutex>

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// Plan images are controller resources from the cache: PNG (type 2) or JPEG (type 3), each
// charged by the sides its header gives before it is decoded (rows at the bitmap's stride, a
// multiple of 4 pixels); one past the format's sides is left to the decoder, which refuses it
// with its own line.
CDIBDC32* LoadCachedPlanImage(const uint8_t id[16], CPlanImageRoom& room)
{
    // A missing manager, an uncached id or an empty resource gives null, and so does a type other
    // than 2 or 3: the caller gets no picture, not an error.
    CResourceManager* rm = GetResourceManager();
    CResourceData data;
    if (!rm || !rm->LoadResource(id, &data) || !data.m_data)
        return nullptr;
    if (data.m_type == 2) {
        int64_t w = 0, h = 0;
        // The header is read first so that the room is charged before the decoder allocates. The
        // width is rounded up to the stride: a picture 5 wide is charged as 8. When PictureFits
        // fails, the && skips Admit, so nothing is charged for a picture the decoder will refuse.
        if (!PNGHeaderSize(data.m_data, data.m_length, &w, &h) ||
            (PictureFits(PictureFormat::kPNG, w, h) && !room.Admit((w + 3) & ~int64_t(3), h)))
            return nullptr;
        return LoadPNGImage(data.m_data, data.m_length);
    }
    if (data.m_type == 3) {
        int w = 0, h = 0;
        if (!JPEGPictureSize(data.m_data, data.m_length, &w, &h) ||
            (PictureFits(PictureFormat::kJPEG, w, h) && !room.Admit((w + 3) & ~3, h)))
            return nullptr;
        return DecodeJPEGToDIB(data.m_data, data.m_length);
    }
    return nullptr;
}

}  // namespace

// Each view's constructor calls this; the once_flag makes the first call set the loader and turns
// later ones into no-ops, also when they come from several threads.
void InstallPlanImageLoader()
{
    static std::once_flag once;
    std::call_once(once, [] { SetPlanImageLoader(LoadCachedPlanImage); });
}

// Maps a rotation in degrees to one of four sort orders. The limits 45 and 315 belong to 0, and
// 135 and 225 to 1; between them lie 2 (45 to 135) and 3 (225 to 315). A rotation of -90 becomes
// 270 and gives 3. DrawContent sorts the entities again only when this result changes.
int PlanSortQuadrant(float rotation)
{
    // Whole turns by division: a huge rotation must not loop.
    double r = std::fmod(double(rotation), 360.0);
    // fmod of an infinity or a NaN is NaN, which fails every comparison below and would end as
    // quadrant 3; it is taken as no rotation instead.
    if (!std::isfinite(r))
        r = 0;
    if (r < 0)
        r += 360.0;
    if (r >= 315 || r <= 45)
        return 0;
    if (r >= 135 && r <= 225)
        return 1;
    if (r > 45 && r < 135)
        return 2;
    return 3;
}

// Shifts a target in 1/1000 degree by whole turns until it lies within half a turn of the current
// rotation, so that the animation takes the short way round. At rotation 350, c is 350000 and the
// range is 170000 to 530000: a target of 10000 becomes 370000, a turn of 20 degrees forward
// instead of 340 back.
int64_t PlanRotationTarget(int64_t target, float rotation)
{
    const int64_t c = int64_t(FloatToInt(double(rotation) * 10.0)) * 100;
    const int64_t lo = c - 180000, hi = c + 180000;
    // The division rounds up to the fewest whole turns that reach the range, so a target far away
    // costs no loop. In the example above (160000 + 359999) / 360000 is 1 turn.
    if (target < lo)
        target += ((lo - target + 359999) / 360000) * 360000;
    else if (target > hi)
        target -= ((target - hi + 359999) / 360000) * 360000;
    return target;
}

// Pixels per world unit: the largest fit of the 1000 by 1000 world in w by h, times the zoom in
// thousandths. For 800 by 600 at zoom 1000 the fit is 600 and the result 0.6; at zoom 250 it is
// 0.15. An empty height gives 0, which also keeps the division below from dividing by zero.
double PlanScale(int w, int h, int zoom)
{
    if (h <= 0 || w < 0)
        return 0;
    const int64_t dw = 1000, dh = 1000;  // the fixed world rectangle
    // Compares the aspect ratios in thousandths: a view wider than the world is limited by its
    // height, any other by its width. The products are made in 64 bits, as a large side times 1000
    // would overflow an int.
    const int64_t fit = int64_t(w) * 1000 / h > dw * 1000 / dh ? int64_t(h) * 1000 / dh : int64_t(w) * 1000 / dw;
    return double((fit * zoom) / 1000) / 1000.0;
}

CSurfPlanView1::CSurfPlanView1(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1)
    : CSurf(parent, id, r0, r1, kSurfPlanView)
{
    m_zoomMin = 250;
    MatrixIdentity(m_hitMatrix);
    InstallPlanImageLoader();
}

CSurfPlanView1::~CSurfPlanView1()
{
    // Children die first, while the view is whole (the base would delete them after the
    // view's own part is gone).
    CSurf* c = m_firstChild;
    // The list is emptied before the first delete, so neither a dying child nor the base
    // destructor can walk to a child that is already gone.
    m_firstChild = m_lastChild = nullptr;
    while (c) {
        // The next pointer is read before the delete, as it lives in the child being deleted.
        CSurf* n = c->m_next;
        delete c;
        c = n;
    }
    if (m_host)
        m_host->RemoveTimers(this);
    // The buffer's name goes to the delete queue, so the destructor makes no GL call of its own
    // here.
    CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_markerBuffer);
}

CSurf* CSurfPlanView1::CreateChild(int type, int id, const CKTRect& r0, const CKTRect& r1)
{
    if (type == kSurfPlanOverlay) {
        // The flag makes the next DrawContent that has a plan to draw place the new overlay.
        m_state |= PLAN_PLACE_OVERLAYS;
        return new CSurfPlanViewOverlay(this, id, r0, r1);
    }
    if (type == kSurfPlanLabel)
        return new CSurfPlanViewText(this, id);
    return nullptr;
}

// The index counts layouts in message order, as m_layouts holds them, not in the elevation order
// of m_order.
CScreenCoordinateProvider* CSurfPlanView1::GetCoordinateProvider(int layoutIndex, int entityIndex) const
{
    if (layoutIndex < 0 || layoutIndex >= m_count)
        return nullptr;
    return m_layouts[layoutIndex]->GetCoordinateProvider(entityIndex);
}

// An index that names no layout counts as fully opaque (255).
int CSurfPlanView1::GetLayoutAlpha(int layoutIndex) const
{
    if (layoutIndex < 0 || layoutIndex >= m_count)
        return 255;
    return m_layouts[layoutIndex]->m_alpha;
}

// The size comes from the host's root rectangle for that layout and the origin from m_origin,
// which DrawContent sets: before the first draw, or after a move not yet drawn, the origin is not
// the current one.
PlanViewport CSurfPlanView1::Viewport(int layout) const
{
    PlanViewport vp;
    if (m_host) {
        const CKTRect root = m_host->RootRect(layout & 1);
        vp.width = root.dx;
        vp.height = root.dy;
    }
    vp.originX = m_origin.x;
    vp.originY = m_origin.y;
    return vp;
}

int CSurfPlanView1::UpdateFromMessage(CKTMSGReader* msg, int)
{
    // The old plan goes first, and what it holds of the budgets of all plan views with it: the
    // new one is charged as if it came to an empty view. Of its pictures, those the update
    // names again are kept (not decoded twice); the others go back before a new one is
    // admitted. An update cut short takes what it holds: the layout being read keeps the
    // entities before the end, the view rectangles missing are zero.
    CPlanImageScope images;
    images.Defer();
    // The pictures must be noted before the reset below, since they are reached through the old
    // entities.
    for (int i = 0; i < m_count; ++i)
        for (int k = 0; k < m_layouts[i]->GetCount(); ++k)
            if (CPlanImageRef* image = m_layouts[i]->GetEntity(k)->GetImageRef())
                images.Keep(image->Get());
    for (std::unique_ptr<CPlanLayout>& l : m_layouts)
        l.reset();
    // The count stays 0 until the new layouts and their pictures are in place: m_order still
    // points at the deleted layouts, and a count of 0 keeps the loops from following it.
    m_count = 0;
    const int n = std::min(msg->GetByte(), kPlanMaxLayouts);
    int count = 0;
    for (int i = 0; i < n && !msg->HasReadError(); ++i) {
        auto layout = std::make_unique<CPlanLayout>();
        layout->ReadFromMessage(*msg, 0);
        // A hostile plan can put tens of thousands of joins on every wall: they are made in
        // message order while the joins of all views leave room.
        layout->BuildWalls(&layout->m_joinBudget);
        m_layouts[count++] = std::move(layout);
    }
    // Both rectangles are read even if the layouts were cut short; the values are then zero, and
    // the error check after them covers the whole message.
    const CKTRect v0 = msg->GetRect();
    const CKTRect v1 = msg->GetRect();
    if (msg->HasReadError())
        LogMessage("plan view %d: update cut short, %d layouts taken\n", m_id, count);
    // Each picture once, in message order; every view shares them.
    images.Admit();
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < m_layouts[i]->GetCount(); ++k)
            m_layouts[i]->GetEntity(k)->LoadImage();
    m_count = count;
    m_viewRect[0] = v0;
    m_viewRect[1] = v1;
    m_testBudget.Reset();
    for (int i = 0; i < count; ++i)
        m_order[i] = m_layouts[i].get();
    // m_order borrows its pointers from m_layouts and is valid until the next update. The stable
    // sort keeps layouts of equal elevation in message order, so their drawing order does not
    // change from one update to the next.
    std::stable_sort(m_order, m_order + count,
                     [](const CPlanLayout* a, const CPlanLayout* b) { return CPlanLayout::CompareElevation(a, b) < 0; });
    // The tap named an entity of the old layouts.
    if (m_tap.pending) {
        m_tap.pending = 0;
        if (m_host)
            m_host->RemoveTimers(this);
        m_gestureActive = 0;
    }
    m_state |= PLAN_PLACE_OVERLAYS;
    return 1;
}

// Converts the view's rectangle from window units to viewport pixels and limits the clear to it
// with the scissor. GL counts y from the bottom: with a root 600 high on a viewport 1200 high, a
// view at y 100 and 200 high becomes y 200 and height 400, so the box starts at 1200 - 200 - 400 =
// 600.
void CSurfPlanView1::ClearDepthInside(const SurfDrawContext& dc, int w, int h)
{
    // Two views never test against each other's depth: clear this one's rectangle only.
    GLint vp[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, vp);
    const CKTRect root = m_host ? m_host->RootRect(dc.layout & 1) : CKTRect(0, 0, vp[2], vp[3]);
    const double sx = root.dx > 0 ? double(vp[2]) / root.dx : 1.0;
    const double sy = root.dy > 0 ? double(vp[3]) / root.dy : 1.0;
    const GLboolean scissorOn = glIsEnabled(GL_SCISSOR_TEST);
    GLint box[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    const int x = FloatToInt(dc.x * sx), y = FloatToInt(dc.y * sy);
    const int bw = FloatToInt(w * sx), bh = FloatToInt(h * sy);
    glEnable(GL_SCISSOR_TEST);
    // The origin is a saturated window position: the box's corner is summed in 64 bits.
    glScissor(ClampToInt(int64_t(vp[0]) + x), ClampToInt(int64_t(vp[1]) + vp[3] - y - bh), std::max(0, bw),
              std::max(0, bh));
    // glClear obeys the depth mask: with depth writes off the clear would do nothing.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    // If a scissor was on, its box is put back, so that the drawing after this is clipped as
    // before.
    if (scissorOn)
        glScissor(box[0], box[1], box[2], box[3]);
    else
        glDisable(GL_SCISSOR_TEST);
}

// Gives one cost per entity: the pixels its projected box may fill and its vertices. DrawContent
// uses positions in this vector to decide which entities to skip, so the layouts passed over here
// and the order within each must stay the same as in its draw loop.
std::vector<FrameCost> CSurfPlanView1::EntityCosts(const SurfDrawContext& dc, int alpha)
{
    // In the order they are drawn, as the draw loop walks them.
    std::vector<FrameCost> costs;
    PlanViewport vp = Viewport(dc.layout);
    // The boxes are measured against dc.pixelClip, so the corners are projected with a zero origin
    // instead of the view's own.
    vp.originX = vp.originY = 0;
    const CKTRect& clip = dc.pixelClip;
    const int64_t all = FillAreaWithin(clip, clip);
    for (int i = 0; i < m_count; ++i) {
        CPlanLayout* l = m_order[i];
        // The same test as k >= 255 in the draw loop; if the two differed, the skip count would
        // fall on the wrong entities.
        if (int64_t(l->m_alpha) * alpha < 255 || l->GetCount() <= 0)
            continue;
        // The storey's top is summed in 64 bits, as elevation and height come from the message and
        // may overflow an int together.
        const float z0 = float(l->m_elevation), z1 = float(int64_t(l->m_elevation) + l->m_height);
        for (CPlanLayoutEntity* e : l->GetDrawOrder()) {
            const CKTRect b = e->GetBounds();
            int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
            bool whole = false;
            // The floor's corners and the storey's top: a tilted view shows what stands up.
            for (int c = 0; c < 8 && !whole; ++c) {
                // The bits of c choose the corner: bit 0 the far x, bit 1 the far y, bit 2 the
                // storey's top. Corner 5, for example, is the far x and near y at the top.
                const float x = float(c & 1 ? int64_t(b.x) + b.dx : b.x);
                const float y = float(c & 2 ? int64_t(b.y) + b.dy : b.y);
                const PlanPoint p = ProjectPlanPoint(m_model, x, y, c & 4 ? z1 : z0, vp);
                // A corner behind the eye: the entity may cover all the view can show.
                whole = p.x == INT32_MIN || p.y == INT32_MIN;
                x0 = std::min<int64_t>(x0, p.x), x1 = std::max<int64_t>(x1, p.x);
                y0 = std::min<int64_t>(y0, p.y), y1 = std::max<int64_t>(y1, p.y);
            }
            // The + 1 counts both end pixels: x from 10 to 19 is 10 wide.
            const CKTRect box(ClampToInt(x0), ClampToInt(y0), ClampToInt(x1 - x0 + 1), ClampToInt(y1 - y0 + 1));
            const int64_t area = whole ? all : FillAreaWithin(box, clip);
            const int64_t covers = std::max<int64_t>(1, e->BoxCovers());
            // An entity may cover its box several times over, so the area is multiplied, and the
            // product saturates instead of wrapping to a small or negative cost.
            const int64_t pixels = area > INT64_MAX / covers ? INT64_MAX : area * covers;
            costs.push_back(FrameCost{pixels, int64_t(std::min<uint64_t>(e->DrawVertices(), INT64_MAX)), 0});
        }
    }
    return costs;
}

// The order of the steps matters: the matrix must be ready before EntityCosts projects with it,
// and the layouts sorted before the costs are taken, since the skip count refers to the sorted
// order. Without layouts or height the plan is left out, but the overlays' leaders are still
// drawn.
void CSurfPlanView1::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    m_origin = SurfPoint{dc.x, dc.y};
    // A child came or went (an overlay removed may die later, in the garbage, when the view
    // may be gone: the view notices the change itself).
    if (m_state & SURF_CHILDREN_CHANGED) {
        m_state &= ~SURF_CHILDREN_CHANGED;
        m_state |= PLAN_PLACE_OVERLAYS;
    }
    const CKTRect rect = m_rect[dc.layout & 1];
    const int W = rect.dx, H = rect.dy;
    if (m_count > 0 && H > 0) {
        // 2. Sort quadrant, kept per view.
        const int q = PlanSortQuadrant(m_planRotation);
        // A turn into another quadrant makes the order of every layout stale; otherwise only the
        // layouts with flag bit 0 set are sorted again.
        const bool resort = q != m_quadrant;
        m_quadrant = q;
        // 3. Scale.
        const float s = float(PlanScale(W, H, m_zoom));
        // 4. Model matrix.
        const float t = m_tilt, r = m_planRotation;
        const double tr = double(t) * kDegToRad, rr = double(r) * kDegToRad;
        const float sint = float(std::sin(tr)), cost = float(std::cos(tr));
        const float sinr = std::sin(float(rr)), cosr = std::cos(float(rr));
        const float px = m_panX + m_gesturePanX, py = m_panY + m_gesturePanY;
        const float cx = m_world.x + m_world.dx / 2, cy = m_world.y + m_world.dy / 2;
        float m1[16], m2[16], m3[16], m4[16];
        MatrixTranslate(matrix, m1, dc.x + W * 0.5f, dc.y + H * 0.5f, 0);
        // The rotation axis leans with the tilt: it is (0, 0, -1) at tilt 0 and (0, 1, 0) at 90
        // degrees.
        MatrixRotateLine(m1, m2, r, Vector3{0, 0, 0}, Vector3{0, sint, -cost});
        MatrixRotateX(m2, m3, t);
        // Brings the world's centre to the view's centre, where the first translation put the
        // origin. W / 2 is an integer division: for a width of 801 it adds 400 - 400.5 = -0.5, for
        // an even width nothing. This translation comes after the rotations in the chain, so the
        // pan is turned by the plan's rotation first: at 90 degrees a pan of (10, 0) adds 0 here
        // and -10 to ty.
        const float tx = (float(W / 2) - cx * s - W * 0.5f) + cosr * px + sinr * py;
        const float ty = (float(H / 2) - cy * s - H * 0.5f) + cosr * py - sinr * px;
        const float tz = -(py * sint);
        MatrixTranslate(m3, m4, tx, ty, tz);
        MatrixScale(m4, m_model, s, s, s);
        // 5. Light.
        Vector3 dir{-0.5f * sint * sinr, 0.5f * sint * cosr, cost};
        Vec3Normalize(dir);
        // The light follows tilt, rotation and pan. At tilt 0 and no pan it stands at the world's
        // centre with z -2000, and its direction is (0, 0, 1).
        m_light[0] = cx + 1000 * sint * sinr;
        m_light[1] = cy - 1000 * sint * cosr;
        m_light[2] = -2000 * cost - py * sint;
        m_light[3] = 6000.0f;
        m_light[4] = dir.x;
        m_light[5] = dir.y;
        m_light[6] = dir.z;
        m_light[7] = 1.0f;
        // 6.
        ClearDepthInside(dc, W, H);
        glEnable(GL_DEPTH_TEST);
        // Equal depth passes, so what is drawn later at the same height covers what was drawn
        // before it.
        glDepthFunc(GL_LEQUAL);
        PlanDrawContext pc;
        pc.layout = dc.layout;
        pc.viewport = Viewport(dc.layout);
        std::memcpy(pc.light, m_light, sizeof pc.light);
        pc.sortQuadrant = q;
        pc.budgets.tests = &m_testBudget;
        // 7.
        for (int i = 0; i < m_count; ++i) {
            CPlanLayout* l = m_order[i];
            // ApplyAnimationStep sets flag bit 0 when an entity's alpha changes in a way that may
            // affect the order; it is cleared here once the layout is sorted.
            if ((l->m_flags & 1) || resort) {
                m_state |= PLAN_PLACE_OVERLAYS;
                l->SortEntities(q);
                l->m_flags &= ~1;
            }
        }
        // Each entity counts toward the frame's bounds by its box and its vertices: past them
        // the first drawn are left out.
        size_t skip = 0;
        const std::vector<FrameCost> costs = EntityCosts(dc, alpha);
        m_geometryCost = FrameCost{};
        // Sums all entities, also those left out below: the cost of the plan in full, not of what
        // is drawn.
        for (const FrameCost& c : costs)
            m_geometryCost += c;
        if (dc.Bounded()) {
            FrameCost kept;
            const FrameCost room = dc.Room();
            // Walks back from the last drawn entity and stops at the first that no longer fits;
            // everything before it is left out, even a smaller one that would fit. With five
            // entities and room for the last three, skip ends at 2.
            skip = costs.size();
            for (; skip > 0 && (kept + costs[skip - 1]).Within(room); --skip)
                kept += costs[skip - 1];
            // What is kept is added to the frame's account, so that whatever draws later in this
            // frame finds less room.
            dc.spent += kept;
            dc.fillSkipped += int(skip);
        }
        size_t n = 0;
        for (int i = 0; i < m_count; ++i) {
            CPlanLayout* l = m_order[i];
            pc.budgets.vertices = &l->m_vertexBudget;
            const int64_t k = int64_t(l->m_alpha) * alpha;
            if (k >= 255 && l->GetCount() > 0) {
                // Combines the two alphas: 128 and 128 give 16384 / 255 = 64. A product below 255
                // would give 0, which is why such a layout is not drawn at all.
                const int a2 = int(std::min<int64_t>(k / 255, INT32_MAX));
                for (CPlanLayoutEntity* e : l->GetDrawOrder()) {
                    // n runs on across the layouts, as the positions in costs do.
                    if (n++ < skip)
                        continue;
                    e->DrawSides(a2, m_model, pc, l->m_elevation, l->m_height);
                    e->Draw(a2, m_model, pc, l->m_elevation, l->m_height);
                }
            }
        }
        // 8.
        if (m_state & PLAN_PLACE_OVERLAYS) {
            PlaceOverlays(dc.layout & 1);
            m_state &= ~PLAN_PLACE_OVERLAYS;
        }
        // 9.
        glDisable(GL_DEPTH_TEST);
        // Keeps the matrix of the frame just drawn; until the first one it is the identity set by
        // the constructor.
        std::memcpy(m_hitMatrix, m_model, sizeof m_hitMatrix);
        m_drawn = 1;
    }
    // 10. Markers and leaders over the plan; the base draws the children themselves.
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (c->m_type == kSurfPlanOverlay)
            static_cast<CSurfPlanViewOverlay*>(c)->DrawLeader(alpha, clip, matrix, dc);
}

void CSurfPlanView1::DrawMarker(int alpha, const float* matrix, const SurfDrawContext& dc, SurfPoint anchor)
{
    if (!g_pCircleShader)
        return;
    // The buffer is made at the first marker, since GL calls belong in a draw, and then shared by
    // all markers of this view. It holds the four corners of a 10 by 10 square around the anchor,
    // three floats each, in zigzag order.
    if (m_markerBuffer < 0) {
        static const float kSquare[12] = {-5, -5, 0, -5, 5, 0, 5, -5, 0, 5, 5, 0};
        GLuint b = 0;
        glGenBuffers(1, &b);
        glBindBuffer(GL_ARRAY_BUFFER, b);
        glBufferData(GL_ARRAY_BUFFER, sizeof kSquare, kSquare, GL_STATIC_DRAW);
        m_markerBuffer = int(b);
    }
    float m[16];
    // The window position may be saturated, so the anchor is added in 64 bits before the
    // conversion to float.
    MatrixTranslate(matrix, m, float(int64_t(dc.x) + anchor.x), float(int64_t(dc.y) + anchor.y), 0);
    g_pCircleShader->Draw(m, alpha, 0xFFFFFF, 0, 0, 3, 4, m_markerBuffer, 1);
}

// A tag packs the layout index in the top 8 bits and the entity index in the low 24: 0x02000005 is
// entity 5 of layout 2. It is unpacked unsigned so that a layout index of 128 or more does not
// come out negative.
CPlanLayoutEntity* CSurfPlanView1::EntityOfTag(int tag) const
{
    const uint32_t t = uint32_t(tag);
    CPlanLayout* l = GetLayout(int(t >> 24));
    return l ? l->GetEntity(int(t & 0xFFFFFF)) : nullptr;
}

// Writes one step's value into the entity, the view or the layout. Steps for an entity return
// without calling the base; the others go on to CSurf::ApplyAnimationStep, except for a layout
// that does not exist.
void CSurfPlanView1::ApplyAnimationStep(CSurfAnimation* a)
{
    const int v = a->m_value;
    switch (a->m_key) {
    case ANIM_PLAN_LINE_COLOUR:
    case ANIM_PLAN_FILL_COLOUR:
    case ANIM_PLAN_ENTITY_ALPHA:
    case ANIM_PLAN_LINE_HIGHLIGHT:
    case ANIM_PLAN_FILL_HIGHLIGHT:
    case ANIM_PLAN_LINE_ALPHA:
    case ANIM_PLAN_FILL_ALPHA: {
        CPlanLayoutEntity* e = EntityOfTag(a->m_tag);
        // An update may have replaced the plan while the animation ran, so the tag may name
        // nothing now.
        if (!e)
            return;
        switch (a->m_key) {
        case ANIM_PLAN_LINE_COLOUR: e->m_lineColour = a->GetColor(); break;
        case ANIM_PLAN_FILL_COLOUR: e->m_fillColour = a->GetColor(); break;
        case ANIM_PLAN_LINE_HIGHLIGHT: e->m_lineHighlight = v; break;
        case ANIM_PLAN_FILL_HIGHLIGHT: e->m_fillHighlight = v; break;
        case ANIM_PLAN_LINE_ALPHA: e->m_lineAlpha = v; break;
        case ANIM_PLAN_FILL_ALPHA: e->m_fillAlpha = v; break;
        default: {
            const int old = e->m_alpha;
            e->m_alpha = v;
            if (e->m_type == kPlanPoint)
                m_state |= PLAN_PLACE_OVERLAYS;
            // Asks for a new sort when the entity leaves full opacity or full transparency, and
            // when the animation ends. From 255 to 250 sets the flag, from 250 to 240 does not, so
            // a long fade does not sort on every step.
            if ((v >= 1 && v <= 254 && (old == 255 || old == 0)) || a->m_done)
                if (CPlanLayout* l = GetLayout(int(uint32_t(a->m_tag) >> 24)))
                    l->m_flags |= 1;
        }
        }
        Invalidate();
        return;
    }
    case ANIM_PLAN_PAN_X:
    case ANIM_PLAN_PAN_Y:
    case ANIM_PLAN_TILT:
    case ANIM_PLAN_ROTATION:
    case ANIM_PLAN_ZOOM:
    case ANIM_PLAN_JOG_TILT:
    case ANIM_PLAN_JOG_ROTATION:
        if (a->m_key == ANIM_PLAN_PAN_X)
            m_panX = float(v);
        else if (a->m_key == ANIM_PLAN_PAN_Y)
            m_panY = float(v);
        else if (a->m_key == ANIM_PLAN_TILT || a->m_key == ANIM_PLAN_JOG_TILT)
            m_tilt = float(v) / 10;
        else if (a->m_key == ANIM_PLAN_ROTATION || a->m_key == ANIM_PLAN_JOG_ROTATION)
            m_planRotation = float(v) / 10;
        else
            m_zoom = v;
        m_state |= PLAN_PLACE_OVERLAYS;
        Invalidate();
        // Positions are reported once, at the end of the movement, not at each step.
        if (a->m_done)
            ReportOverlayPositions();
        break;
    case ANIM_PLAN_LAYOUT_ALPHA: {
        // Here the tag is the plain layout index, not the packed form used for entities.
        CPlanLayout* l = GetLayout(a->m_tag);
        if (!l)
            return;
        l->m_alpha = v;
        Invalidate();
        break;
    }
    default:
        break;
    }
    CSurf::ApplyAnimationStep(a);
}

// Starts one entity animation from the present value, so a new one that interrupts another goes on
// without a jump. Indexes that name no entity do nothing.
void CSurfPlanView1::AnimateEntity(int li, int ei, int sub, int value, int duration)
{
    CPlanLayout* l = GetLayout(li);
    CPlanLayoutEntity* e = l ? l->GetEntity(ei) : nullptr;
    if (!e)
        return;
    const int tag = int((uint32_t(li) << 24) | (uint32_t(ei) & 0xFFFFFF));
    // A negative duration becomes 0; converted as it is, it would turn into a huge unsigned one.
    const uint32_t d = uint32_t(std::max(duration, 0));
    switch (sub) {
    case 1:
        // A colour animation already running on this entity is stopped first, or both would write
        // the same field.
        StopTaggedAnimation(ANIM_PLAN_LINE_COLOUR, tag, LAYOUT_ANY);
        StartColorAnimation(ANIM_PLAN_LINE_COLOUR, e->m_lineColour, value, d, tag);
        break;
    case 2:
        StopTaggedAnimation(ANIM_PLAN_FILL_COLOUR, tag, LAYOUT_ANY);
        StartColorAnimation(ANIM_PLAN_FILL_COLOUR, e->m_fillColour, value, d, tag);
        break;
    case 3:
        StartAnimation(ANIM_PLAN_ENTITY_ALPHA, e->m_alpha, value, d, 0, CURVE_LINEAR, 2, tag, 1);
        // The final value is recorded at once, while m_alpha moves towards it step by step.
        e->m_targetAlpha = value;
        break;
    case 4:
        StartAnimation(ANIM_PLAN_LINE_ALPHA, e->m_lineAlpha, value, d, 0, CURVE_LINEAR, 2, tag, 1);
        break;
    case 5:
        StartAnimation(ANIM_PLAN_FILL_ALPHA, e->m_fillAlpha, value, d, 0, CURVE_LINEAR, 2, tag, 1);
        break;
    default:
        break;
    }
}

void CSurfPlanView1::ReadViewAnimation(const int32_t* v)
{
    // pan x, pan y (1/1000 px), tilt, rotation (1/1000 degree), zoom, duration
    const uint32_t d = uint32_t(std::max(v[5], 0));
    // The target is moved next to the current rotation before the animation starts; m_planRotation
    // may therefore grow past 360, which PlanSortQuadrant allows for.
    const int64_t target = PlanRotationTarget(v[3], m_planRotation);
    StartAnimation(ANIM_PLAN_PAN_X, FloatToInt(m_panX), v[0] / 1000, d, 0, 0, 0, 0, 0);
    StartAnimation(ANIM_PLAN_PAN_Y, FloatToInt(m_panY), v[1] / 1000, d, 0, 0, 0, 0, 0);
    // 1/1000 degree becomes tenths, the unit ApplyAnimationStep expects: 45500 / 100 = 455.
    StartAnimation(ANIM_PLAN_TILT, FloatToInt(double(m_tilt) * 10), v[2] / 100, d, 0, 0, 0, 0, 0);
    StartAnimation(ANIM_PLAN_ROTATION, FloatToInt(double(m_planRotation) * 10), ClampInt32(target / 100), d, 0, 0, 0, 0,
                   0);
    StartAnimation(ANIM_PLAN_ZOOM, m_zoom, v[4], d, 0, 0, 0, 0, 0);
}

int CSurfPlanView1::HandleMessage(CKTMSGReader* msg)
{
    // A record cut short acts on zeros for the values it lacks; one cut inside an index names
    // no layout, entity or rectangle of the controller's and does nothing. 0 when it did not act.
    const int code = msg->GetInt32();
    switch (code) {
    case 1: {
        const int li = msg->GetInt32(), ei = msg->GetInt32();
        if (msg->HasReadError())
            return 0;
        const int sub = msg->GetInt32();
        int value = 0, duration = 0;
        // The sub-code's fields are read whatever the indexes: the next record starts after them.
        if (sub >= 1 && sub <= 5) {
            value = msg->GetInt32();
            duration = msg->GetInt32();
        }
        AnimateEntity(li, ei, sub, value, duration);
        return 1;
    }
    case 2: {
        int32_t v[6];
        for (int32_t& x : v)
            x = msg->GetInt32();
        ReadViewAnimation(v);
        return 1;
    }
    case 3: {
        const int li = msg->GetInt32();
        if (msg->HasReadError())
            return 0;
        const int alpha = msg->GetInt32(), duration = msg->GetInt32();
        // Both values have been read by now, so an index that names no layout still leaves the
        // reader at the end of the record.
        if (CPlanLayout* l = GetLayout(li))
            StartAnimation(ANIM_PLAN_LAYOUT_ALPHA, l->m_alpha, alpha, uint32_t(std::max(duration, 0)), 0, CURVE_LINEAR, 0,
                           li, 0);
        return 1;
    }
    case 5: {
        const int index = msg->GetInt32();
        if (msg->HasReadError())
            return 0;
        const CKTRect r = msg->GetRect();
        if (index == 0 || index == 1) {
            m_viewRect[index] = r;
            m_state |= PLAN_PLACE_OVERLAYS;
        }
        return 1;
    }
    // An unknown code counts as handled unless the code itself could not be read; its fields are
    // left unread.
    default:
        return msg->HasReadError() ? 0 : 1;
    }
}

// Starts or stops a continuous movement: mode 2 turns the plan, mode 1 tilts it. The start value
// is in tenths of a degree, so the first step goes on from the present position. Speed 0 ends the
// jog of that mode.
void CSurfPlanView1::StartJog(const SurfJogRecord& jog)
{
    const int layout = jog.layout & 1;
    m_jogStartX = m_rect[layout].x;
    m_jogStartY = m_rect[layout].y;
    m_jogThreshold = jog.threshold;
    int key = 0, from = 0;
    if (jog.mode == 2) {
        key = ANIM_PLAN_JOG_ROTATION;
        from = FloatToInt(double(m_planRotation) * 10);
    } else if (jog.mode == 1) {
        key = ANIM_PLAN_JOG_TILT;
        from = FloatToInt(double(m_tilt) * 10);
    } else if (jog.mode == 0) {
        key = ANIM_PLAN_JOG_NONE;
    }
    if (jog.speed != 0) {
        StartJogAnimation(layout, key, from, 0, jog.speed, jog.threshold);
    } else {
        StopAnimations(key, LAYOUT_ANY);
        // With the jog over, no position report may remain outstanding or due.
        m_state &= ~(SURF_REPORT_OUT | SURF_REPORT_DUE);
    }
}

// The gesture's pan is kept apart from m_panX and m_panY; DrawContent adds the two, so setting it
// to 0 brings the view back to its own pan.
void CSurfPlanView1::SetGesturePan(float x, float y)
{
    m_gesturePanX = x;
    m_gesturePanY = y;
    Invalidate();
}

int CSurfPlanView1::SendEntity(int action, int layout, SurfPoint p, int li, int ei)
{
    CKTMSG m(0, SessionMsg::kViewState, 36);
    m.AddInt32(m_id);
    m.AddInt32(4);
    // The 4 before this marks an entity record; SendViewState sends a 2 in that place under the
    // same message id.
    m.AddInt32(action);
    m.AddInt32(layout);
    m.AddInt32(p.x);
    m.AddInt32(p.y);
    m.AddInt32(li);
    m.AddInt32(ei);
    if (m_host)
        m_host->Send(&m);
    return SURF_HANDLED;
}

// Sends the view in the units ReadViewAnimation takes: pan, tilt and rotation times 1000, zoom
// unchanged, so a tilt of 45.5 goes out as 45500. The pan of a gesture still in progress is not
// part of it.
void CSurfPlanView1::SendViewState()
{
    CKTMSG m(0, SessionMsg::kViewState, 36);
    m.AddInt32(m_id);
    m.AddInt32(2);
    m.AddInt32(m_host ? m_host->GetCurrentLayout() : 0);
    m.AddInt32(FloatToInt(double(m_panX) * 1000));
    m.AddInt32(FloatToInt(double(m_panY) * 1000));
    m.AddInt32(FloatToInt(double(m_tilt) * 1000));
    m.AddInt32(FloatToInt(double(m_planRotation) * 1000));
    m.AddInt32(m_zoom);
    if (m_host)
        m_host->Send(&m);
}

// Only overlays that carry this style bit report; the others are passed over.
void CSurfPlanView1::ReportOverlayPositions()
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (c->m_type == kSurfPlanOverlay && (c->m_style & 0x20000000u))
            static_cast<CSurfPlanViewOverlay*>(c)->ReportPosition();
}
