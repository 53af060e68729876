/*
 * Turns raw bytes into plan entities and drives their hit tests, bounds, geometry and drawing. One
 * entry point loads a single entity from an archive and hands it to Exercise, which picks the
 * calls by class; the other reads a whole layout from a message, then builds, sorts and draws it.
 * Both open an input scope and call Begin before other work, and Check follows with the input size
 * once the work is done.
 */
#include "plan_fuzz.h"

#include "fuzz_bounds.h"

#include <cstdlib>
#include <memory>

#include "graphics/gl/Matrix.h"
#include "link/MsgReader.h"
#include "plan/PlanEntities.h"
#include "plan/PlanLayout.h"
#include "plan/PlanPolygon.h"
#include "plan/PlanWall.h"

namespace {

const int kTypes[] = {kPlanPolygon, kPlanText, kPlanWall, kPlanPoint, kPlanArc, kPlanImage, kPlanPolygonImage};

// A tilted perspective view over a 1024 x 576 window, as the plan view draws.
struct View {
    float m[16];
    PlanDrawContext dc;
    View()
    {
        float p[16], v[16];
        // The half-height 0.5625 is 576 / 1024, so the frustum has the window's proportions.
        MatrixFrustum(p, -1, 1, -0.5625f, 0.5625f, 1, 100000);
        MatrixLookAt(v, 500, -2000, 3000, 500, 500, 0, 0, 0, 1);
        MatrixMultiply(m, p, v);
        dc.viewport = PlanViewport{1024, 576, 10, 20};
    }
};

void Exercise(CPlanLayoutEntity& e, const View& view)
{
    const int e0 = 0, h = 320;
    e.GetBounds();
    e.IsValid();
    e.HitTest(view.dc.viewport, PlanPoint{512, 288}, e0, h, view.m);
    e.PointerDown(view.dc.viewport, PlanPoint{100, 100}, e0, h, view.m);
    e.PointerUp(view.dc.viewport, PlanPoint{512, 288}, e0, h, view.m);
    switch (e.m_type) {
    case kPlanPolygon:
    case kPlanPolygonImage: {
        auto& p = static_cast<CPlanLayoutPolygon&>(e);
        p.OutlineVertices(p.DrawLevel(e0, h));
        p.FillVertices(p.DrawLevel(e0, h));
        if (e.m_type == kPlanPolygonImage)
            static_cast<CPlanLayoutPolygonImage&>(e).TexturedFillVertices(0, 1, 1);
        break;
    }
    case kPlanWall: {
        auto& w = static_cast<CPlanLayoutOrthoWall&>(e);
        w.BuildOutline();
        // The wall against itself as an opening: every edge joins.
        const int32_t kind = w.m_kind;
        // The kind is changed only while the index takes the wall; the loaded value is back before
        // ComputeJoins runs on that same wall.
        w.m_kind = 3;
        CPlanWallJoinIndex index;
        index.Add(w);
        w.m_kind = kind;
        w.ComputeJoins(index);
        bool quads;
        w.TopVertices(e0, h);
        w.SideVertices(e0, h, &quads);
        w.GetBounds();
        break;
    }
    case kPlanArc: {
        auto& a = static_cast<CPlanLayoutArc&>(e);
        if (a.IsValid()) {
            // The budget is charged with the count before the walk makes the points.
            const size_t counted = a.PointCount();
            a.Vertices(e0, h);
            if (counted != a.Points().size())
                abort();
            a.HitTest(view.dc.viewport, PlanPoint{512, 288}, e0, h, view.m);
        }
        break;
    }
    case kPlanImage:
        static_cast<CPlanLayoutImage&>(e).Vertices(e0, h, 1, 1);
        break;
    default:
        // Of the classes in kTypes, text and point entities come here and are drawn whole, where
        // the others have their vertex builders called directly.
        e.Draw(255, view.m, view.dc, e0, h);
        break;
    }
    // Moving comes last, so the second GetBounds runs on an entity whose bounds were already asked
    // for once.
    e.Offset(1000, -1000);
    e.GetBounds();
}

}  // namespace

int FuzzPlanEntity(const uint8_t* data, size_t size)
{
    fuzz_bounds::InputScope input;
    fuzz_bounds::Begin();
    if (size < 4)
        return 0;
    static const View view;
    const int type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    // Bytes 1 and 2 are read low byte first: 0x2C, 0x01 gives 300, and 300 % 294 = 6 makes version
    // 1206.
    const int version = 1200 + (data[1] | (data[2] << 8)) % (kPlanArchiveVersion - 1200 + 1);
    const int list = data[3] & 1;
    for (int v : {kPlanArchiveVersion, version}) {
        std::unique_ptr<CPlanLayoutEntity> e = CPlanLayout::MakeEntity(type);
        CByteReader in(data + 4, size - 4);
        // The result is not looked at, so an entity that a failed load left partly filled is
        // exercised too. Each pass has its own entity and reader, and nothing carries over between
        // versions.
        e->Load(in, v, list);
        Exercise(*e, view);
        fuzz_bounds::Check("plan entity fuzz", "archive of version", v, size);
    }
    return 0;
}

int FuzzPlanLayout(const uint8_t* data, size_t size)
{
    fuzz_bounds::InputScope input;
    fuzz_bounds::Begin();
    if (size < 1)
        return 0;
    static const View view;
    CKTMSGReader msg(0, 20117, data + 1, uint32_t(size - 1));
    CPlanLayout layout;
    layout.ReadFromMessage(msg, data[0] & 1);
    fuzz_bounds::Check("plan layout fuzz", "message", 20117, size);
    layout.BuildWalls();
    layout.SortEntitiesByContainment();
    // Bits 1 and 2 give 0 to 3: a first byte of 6 sorts for quadrant 3 with the list flag clear.
    layout.SortEntities((data[0] >> 1) & 3);
    layout.GetBounds();
    for (CPlanLayoutEntity* e : layout.GetDrawOrder()) {
        e->HitTest(view.dc.viewport, PlanPoint{512, 288}, layout.m_elevation, layout.m_height, view.m);
        e->Draw(255, view.m, view.dc, layout.m_elevation, layout.m_height);
    }
    fuzz_bounds::Check("plan layout fuzz", "the layout drawn from message", 20117, size);
    return 0;
}
