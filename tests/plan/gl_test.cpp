// Plan entities drawn on the headless harness through an orthographic view and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <thread>

#include "graphics/DIBDC32.h"
#include "graphics/KTDibDC.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"
#include "plan_test_util.h"

namespace {

const int kSize = 64;

uint32_t Rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

class PlanGL : public testing::Test {
protected:
    void SetUp() override
    {
        gl = CGLHarness::Get(kSize, kSize);
        if (!gl)
            GTEST_SKIP() << CGLHarness::Error();
        if (!g_pFlatColorShader)
            CreateShaderPrograms();
        gl->Clear(0xFF000000);
        glDisable(GL_DEPTH_TEST);
        // Plan units are pixels, top left at (0, 0).
        MatrixOrtho(m, 0, kSize, 0, kSize, -10000, 10000);
        dc.viewport = PlanViewport{kSize, kSize, 0, 0};
    }
    void TearDown() override
    {
        if (gl)
            CGLDeleteQueue::Instance()->FlushDeletes();
    }
    uint32_t At(int x, int y) { return gl->Pixel(x, y) & 0xFFFFFF; }

    CGLHarness* gl = nullptr;
    float m[16];
    PlanDrawContext dc;
};

}  // namespace

TEST_F(PlanGL, FilledOutlinedPolygon)
{
    std::unique_ptr<CPlanLayoutPolygon> p = MakePolygon(Pts({{16, 16}, {48, 16}, {48, 48}, {16, 48}}));
    p->m_kind = 1;  // at floor level
    p->m_lineColour = int32_t(Rgb(0, 255, 0));
    p->m_fillColour = int32_t(Rgb(255, 0, 0));
    p->Draw(255, m, dc, 0, 320);
    ASSERT_NE(p->m_outlineBuffer, -1);
    ASSERT_NE(p->m_fillBuffer, -1);
    EXPECT_EQ(p->m_triangleCount, 2);
    EXPECT_EQ(At(32, 32), Rgb(255, 0, 0)) << "fill";
    EXPECT_EQ(At(20, 40), Rgb(255, 0, 0));
    EXPECT_EQ(At(15, 32), Rgb(0, 255, 0)) << "outline outside the fill";
    EXPECT_EQ(At(32, 15), Rgb(0, 255, 0));
    EXPECT_EQ(At(8, 8), 0u) << "background";
    EXPECT_EQ(At(56, 32), 0u);
    // Below full opacity nothing is drawn; the buffers stay.
    gl->Clear(0xFF000000);
    p->m_alpha = 0;
    p->Draw(255, m, dc, 0, 320);
    EXPECT_EQ(At(32, 32), 0u);
}

TEST_F(PlanGL, FillWithoutOutline)
{
    std::unique_ptr<CPlanLayoutPolygon> p = MakePolygon(Pts({{16, 16}, {48, 16}, {48, 48}, {16, 48}}));
    p->m_kind = 2;
    p->m_lineAlpha = 0;
    p->m_fillColour = int32_t(Rgb(0, 0, 255));
    p->Draw(255, m, dc, 0, 320);
    EXPECT_EQ(At(32, 32), Rgb(0, 0, 255));
    EXPECT_EQ(At(15, 32), 0u) << "no outline at line alpha 0";
}

// Entity, line and fill alphas are archive int32s and the view's alpha may be raw too: their
// products keep their sign past 64 bits, so a fill shows when all are large and not when one
// is negative.
TEST_F(PlanGL, AlphasAtTheIntLimits)
{
    const int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    struct Case {
        const char* name;
        int view;
        int32_t entity, line, fill;
        bool shown;
    };
    const Case cases[] = {
        {"all at the top", kMax, kMax, kMax, kMax, true},
        {"a negative fill", kMax, kMax, kMax, kMin, false},
        {"a negative entity", kMax, kMin, kMax, kMax, false},
        {"in range", 255, 255, 255, 255, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gl->Clear(0xFF000000);
        std::unique_ptr<CPlanLayoutPolygon> p = MakePolygon(Pts({{16, 16}, {48, 16}, {48, 48}, {16, 48}}));
        p->m_kind = 1;
        p->m_alpha = c.entity;
        p->m_lineAlpha = c.line;
        p->m_fillAlpha = c.fill;
        p->m_fillColour = int32_t(Rgb(255, 0, 0));
        p->Draw(c.view, m, dc, 0, 320);
        EXPECT_EQ(At(32, 32), c.shown ? Rgb(255, 0, 0) : 0u) << "polygon fill";

        // Seen from above a wall shows its top face in its line colour.
        gl->Clear(0xFF000000);
        std::unique_ptr<CPlanLayoutOrthoWall> w = MakeWall({8, 32}, {{56, 0}});
        w->BuildOutline();
        w->m_alpha = c.entity;
        w->m_lineAlpha = c.fill;
        w->m_lineColour = int32_t(Rgb(255, 255, 0));
        w->Draw(c.view, m, dc, 0, 20);
        EXPECT_EQ(At(32, 32), c.shown ? Rgb(255, 255, 0) : 0u) << "wall top";
    }
}

// A 4 x 2 image for every id: left half blue, right half white.
void LoadTwoColourImages()
{
    SetPlanImageLoader([](const uint8_t*, CPlanImageRoom&) -> CDIBDC32* {
        CKTDibDC* dib = new CKTDibDC(4, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                *dib->GetPixelAddress(x, y) = 0xFF000000u | (x < 2 ? Rgb(0, 0, 255) : Rgb(255, 255, 255));
        return new CDIBDC32(dib);
    });
}

const char kAnyImageId[] = "0123456789ABCDEF0123456789ABCDEF";

TEST_F(PlanGL, Image)
{
    LoadTwoColourImages();
    CPlanLayoutImage source;
    source.m_corner1 = PlanPoint{8, 16};
    source.m_corner2 = PlanPoint{56, 48};
    source.m_imageId = CKTString(kAnyImageId);
    CPlanLayoutImage image;
    ASSERT_EQ(LoadArchive(image, SaveArchive(source, 1493, 0), 1493, 0), 1);
    SetPlanImageLoader(nullptr);
    ASSERT_NE(image.m_image.Get(), nullptr);
    image.Draw(255, m, dc, 0, 320);
    ASSERT_NE(image.m_vertexBuffer, -1);
    EXPECT_EQ(At(14, 32), Rgb(0, 0, 255)) << "corner 1 is the image's left";
    EXPECT_EQ(At(50, 32), Rgb(255, 255, 255));
    EXPECT_EQ(At(32, 8), 0u) << "outside the rectangle";
    EXPECT_EQ(At(32, 56), 0u);
}

TEST_F(PlanGL, WallFacesAndArcFan)
{
    // Seen from above only the top face of a wall shows: a band 12 wide.
    std::unique_ptr<CPlanLayoutOrthoWall> w = MakeWall({8, 32}, {{56, 0}});
    w->BuildOutline();
    w->m_lineColour = int32_t(Rgb(255, 255, 0));
    w->m_fillColour = int32_t(Rgb(0, 0, 255));
    w->DrawSides(255, m, dc, 0, 20);
    w->Draw(255, m, dc, 0, 20);
    ASSERT_NE(w->m_topBuffer, -1);
    ASSERT_NE(w->m_sideBuffer, -1);
    EXPECT_EQ(At(32, 32), Rgb(255, 255, 0));
    EXPECT_EQ(At(32, 27), Rgb(255, 255, 0));
    EXPECT_EQ(At(32, 20), 0u);
    // A quarter arc's fan fills the sector only.
    gl->Clear(0xFF000000);
    CPlanLayoutArc arc;
    arc.m_centre = PlanPoint{8, 8};
    arc.m_radius = 48;
    arc.m_kind = 1;
    arc.m_lineAlpha = 0;
    arc.m_fillColour = int32_t(Rgb(255, 0, 255));
    arc.Draw(255, m, dc, 0, 320);
    EXPECT_EQ(At(24, 24), Rgb(255, 0, 255));
    EXPECT_EQ(At(50, 50), 0u) << "beyond the radius";
}

// Layouts are replaced on the message thread: an entity dying there hands its names to the
// deletion queue, and the render thread's next flush deletes them.
TEST_F(PlanGL, NamesOfEntitiesDyingOffTheRenderThread)
{
    CGLDeleteQueue::Instance()->FlushDeletes();
    auto layout = std::make_unique<CPlanLayout>();
    CPlanLayoutPolygon* p = static_cast<CPlanLayoutPolygon*>(layout->CreateEntity(kPlanPolygon));
    for (auto q : Pts({{16, 16}, {48, 16}, {48, 48}}))
        p->AddPoint(q);
    p->Draw(255, m, dc, 0, 320);
    const GLuint outline = GLuint(p->m_outlineBuffer), fill = GLuint(p->m_fillBuffer);
    ASSERT_TRUE(glIsBuffer(outline));
    std::thread([&] { layout.reset(); }).join();
    EXPECT_EQ(CGLDeleteQueue::Instance()->PendingBuffers(), 2);
    EXPECT_TRUE(glIsBuffer(outline)) << "not deleted off the render thread";
    CGLDeleteQueue::Instance()->FlushDeletes();
    EXPECT_FALSE(glIsBuffer(outline));
    EXPECT_FALSE(glIsBuffer(fill));
}

// Every buffer an entity builds takes its vertices from the layout's budget before it is made:
// with one vertex too few the last one is not built (nor asked for again), a fill that makes
// nothing gives its vertices back, and what was built is not charged again.
TEST_F(PlanGL, BuffersTakeTheirVerticesFromTheBudget)
{
    LoadTwoColourImages();
    auto square = [](bool reversed) {
        std::vector<PlanPoint> p = Pts({{16, 16}, {48, 16}, {48, 48}, {16, 48}});
        if (reversed)
            std::reverse(p.begin(), p.end());
        std::unique_ptr<CPlanLayoutEntity> e = MakePolygon(p);
        e->m_kind = 1;
        return e;
    };
    auto arc = [](int kind) {
        auto a = std::make_unique<CPlanLayoutArc>();
        a->m_centre = PlanPoint{8, 8};
        a->m_radius = 48;  // 10-degree steps: the centre, 0 to 80 and 90
        a->m_kind = kind;
        return std::unique_ptr<CPlanLayoutEntity>(std::move(a));
    };
    auto load = [](std::unique_ptr<CPlanLayoutEntity> e, const std::vector<uint8_t>& archive) {
        LoadArchive(*e, archive, kPlanArchiveVersion, 0);
        return e;
    };
    auto polygonImage = [&] {
        CPlanLayoutPolygonImage source;
        for (PlanPoint q : Pts({{16, 16}, {48, 16}, {48, 48}, {16, 48}}))
            source.AddPoint(q);
        source.m_imageId = CKTString(kAnyImageId);
        return load(std::make_unique<CPlanLayoutPolygonImage>(), SaveArchive(source, kPlanArchiveVersion, 0));
    };
    auto image = [&] {
        CPlanLayoutImage source;
        source.m_corner1 = PlanPoint{8, 16};
        source.m_corner2 = PlanPoint{56, 48};
        source.m_imageId = CKTString(kAnyImageId);
        return load(std::make_unique<CPlanLayoutImage>(), SaveArchive(source, kPlanArchiveVersion, 0));
    };
    auto poly = [](CPlanLayoutEntity& e) -> CPlanLayoutPolygon& { return static_cast<CPlanLayoutPolygon&>(e); };
    const struct {
        const char* name;
        std::function<std::unique_ptr<CPlanLayoutEntity>()> make;
        uint64_t all;       // vertices of every buffer
        uint64_t oneShort;  // what is built with all - 1
        std::function<bool(CPlanLayoutEntity&)> lastBuilt;
    } cases[] = {
        {"polygon: outline 5, fill 6", [&] { return square(false); }, 11, 5,
         [&](CPlanLayoutEntity& e) { return poly(e).m_fillBuffer != -1; }},
        {"reversed polygon: outline 5, its fill fails", [&] { return square(true); }, 5, 0,
         [&](CPlanLayoutEntity& e) { return poly(e).m_outlineBuffer != -1; }},
        {"image-filled polygon: fill 6", polygonImage, 6, 0,
         [&](CPlanLayoutEntity& e) { return poly(e).m_fillBuffer != -1; }},
        {"arc: 11 points and the closing vertex", [&] { return arc(1); }, 12, 0,
         [](CPlanLayoutEntity& e) { return static_cast<CPlanLayoutArc&>(e).m_vertexBuffer != -1; }},
        {"light cone: 12 and the marker's 4", [&] { return arc(kPlanKindLast); }, 16, 0,
         [](CPlanLayoutEntity& e) { return static_cast<CPlanLayoutArc&>(e).m_markerBuffer != -1; }},
        {"image: 4", image, 4, 0, [](CPlanLayoutEntity& e) { return static_cast<CPlanLayoutImage&>(e).m_vertexBuffer != -1; }},
        {"wall: top 6, side strip 10", [] { return std::unique_ptr<CPlanLayoutEntity>(MakeWall({8, 32}, {{56, 0}})); }, 16,
         6, [](CPlanLayoutEntity& e) { return static_cast<CPlanLayoutOrthoWall&>(e).m_sideBuffer != -1; }},
    };
    for (const auto& c : cases) {
        for (uint64_t amount : {c.all + 100, c.all - 1}) {
            std::unique_ptr<CPlanLayoutEntity> e = c.make();
            if (e->m_type == kPlanWall)
                static_cast<CPlanLayoutOrthoWall&>(*e).BuildOutline();
            CPlanBudget budget(amount, "vertex");
            dc.budgets.vertices = &budget;
            for (int frame = 0; frame < 2; ++frame) {
                e->DrawSides(255, m, dc, 0, 320);
                e->Draw(255, m, dc, 0, 320);
            }
            const bool enough = amount > c.all;
            EXPECT_EQ(enough ? c.all : c.oneShort, budget.Spent()) << c.name << ", budget " << amount;
            EXPECT_EQ(enough, c.lastBuilt(*e)) << c.name << ", budget " << amount;
        }
    }
    dc.budgets.vertices = nullptr;
    SetPlanImageLoader(nullptr);
}

// A refused arc makes no points: it is neither drawn nor hit.
TEST_F(PlanGL, ARefusedArcIsNeitherDrawnNorHit)
{
    for (uint64_t amount : {12, 11}) {
        gl->Clear(0xFF000000);
        CPlanLayoutArc arc;
        arc.m_centre = PlanPoint{8, 8};
        arc.m_radius = 48;
        arc.m_kind = 1;
        arc.m_flags = kPlanFlagClickable;
        arc.m_fillColour = int32_t(Rgb(255, 0, 255));
        CPlanBudget budget(amount, "vertex");
        dc.budgets.vertices = &budget;
        arc.Draw(255, m, dc, 0, 320);
        const bool fits = amount == 12;
        EXPECT_EQ(fits ? Rgb(255, 0, 255) : 0u, At(24, 24)) << amount;
        EXPECT_EQ(fits ? 2 : 0, arc.HitTest(dc.viewport, PlanPoint{24, 28}, 0, 320, m)) << amount;
    }
    dc.budgets.vertices = nullptr;
}
