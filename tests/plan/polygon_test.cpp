// Polygon entities: levels, vertex arrays, bounds, image ids and the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "graphics/DIBDC32.h"
#include "graphics/KTDibDC.h"
#include "plan/PlanImages.h"
#include "plan_shapes.h"
#include "plan_test_util.h"
#include "trace_capture.h"

TEST(PlanPolygon, LevelsByKindAndRatio)
{
    struct Case {
        int kind, ratio;
        float level;
    };
    const Case cases[] = {{0, 255, 100 + 0.9f * 300}, {1, 255, 100}, {2, 255, 100}, {3, 255, 100},
                          {4, 255, 100 + 0.9f * 300}, {1, 125, 250}, {0, 0, 100}};
    for (const Case& c : cases) {
        CPlanLayoutPolygon p;
        p.m_kind = c.kind;
        p.m_heightRatio = uint8_t(c.ratio);
        EXPECT_FLOAT_EQ(p.DrawLevel(100, 300), c.level) << c.kind << " " << c.ratio;
    }
}

TEST(PlanPolygon, VertexArrays)
{
    std::unique_ptr<CPlanLayoutPolygon> p = MakePolygon(Pts({{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
    const std::vector<float> outline = p->OutlineVertices(7);
    const std::vector<float> want = {0, 0, 7, 100, 0, 7, 100, 100, 7, 0, 100, 7, 0, 0, 7};
    EXPECT_EQ(outline, want);
    const std::vector<float> fill = p->FillVertices(7);
    ASSERT_EQ(fill.size(), 2u * 9);
    for (size_t i = 2; i < fill.size(); i += 3)
        EXPECT_EQ(fill[i], 7);
    EXPECT_EQ(p->GetBounds(), CKTRect(0, 0, 101, 101));
    // A failed triangulation is remembered, and redone only when the points change.
    std::unique_ptr<CPlanLayoutPolygon> back = MakePolygon(Pts({{0, 100}, {100, 100}, {100, 0}, {0, 0}}));
    EXPECT_EQ(back->Triangles(), nullptr);
    EXPECT_TRUE(back->FillVertices(0).empty());
    EXPECT_EQ(back->Triangles(), nullptr);
    back->RemovePoint(0);
    back->AddPoint(PlanPoint{0, 100});
    EXPECT_EQ(back->Triangles(), nullptr) << "still the wrong way round";
    CPlanLayoutPolygon empty;
    EXPECT_EQ(empty.GetBounds(), CKTRect(500, 500, 0, 0));
    EXPECT_TRUE(empty.OutlineVertices(0).empty());
}

// One test budget for many fills: a spiral that would need far more spends what one
// triangulation may, then a square gets none and keeps no fill; a fresh budget fills it.
TEST(PlanPolygon, FillsShareOneTriangulationBudget)
{
    const std::vector<PlanPoint> spiral = SpiralShape(1022);
    std::unique_ptr<CPlanLayoutPolygon> hostile = MakePolygon(spiral);
    std::unique_ptr<CPlanLayoutPolygon> square = MakePolygon(Pts({{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
    CPlanBudget tests(CTesselation::kMaxTests, "triangulation");
    EXPECT_EQ(hostile->Triangles(&tests), nullptr);
    EXPECT_EQ(tests.Left(), 0u);
    EXPECT_EQ(square->Triangles(&tests), nullptr);
    EXPECT_TRUE(square->FillVertices(0, &tests).empty()) << "refused once, not tried again";
    square->Offset(0, 0);
    CPlanBudget fresh(1000, "triangulation");
    ASSERT_NE(square->Triangles(&fresh), nullptr);
    EXPECT_EQ(square->Triangles(&fresh)->size(), 2u);
    EXPECT_GT(fresh.Spent(), 0u);
    // The ear search stops where what is left does: a comb that fills within one polygon's
    // bound gets no fill from a small remainder.
    const std::vector<PlanPoint> comb = CombShape(511);
    CPlanBudget small(100000, "triangulation");
    EXPECT_EQ(MakePolygon(comb)->Triangles(&small), nullptr);
    EXPECT_EQ(small.Left(), 0u);
    CPlanBudget whole(CTesselation::kMaxTests, "triangulation");
    EXPECT_NE(MakePolygon(comb)->Triangles(&whole), nullptr);
}

TEST(PlanPolygon, OffsetAndEditing)
{
    std::unique_ptr<CPlanLayoutPolygon> p = MakePolygon(Pts({{0, 0}, {100, 0}, {100, 100}}));
    EXPECT_EQ(p->GetBounds(), CKTRect(0, 0, 101, 101));
    p->Offset(10, -10);
    EXPECT_EQ(p->GetBounds(), CKTRect(10, -10, 101, 101)) << "the cached bounds are dropped";
    p->Offset(INT32_MAX, 0);
    EXPECT_EQ(p->GetPoint(0).x, INT32_MAX) << "clamped, not wrapped";
    std::unique_ptr<CPlanLayoutPolygon> q = MakePolygon(Pts({{0, 0}, {100, 0}, {100, 100}, {0, 100}}));
    q->InsertPointNearestEdge(PlanPoint{105, 50});
    EXPECT_EQ(q->GetPoint(2), (PlanPoint{105, 50}));
    EXPECT_EQ(q->ContainsPlanPoint(PlanPoint{50, 40}), 1);
    q->SetPoint(2, PlanPoint{100, 50});
    EXPECT_EQ(q->GetPointCount(), 5);
    EXPECT_EQ(q->GetPoint(9), PlanPoint{});
}

TEST(PlanPolygon, TexturedFill)
{
    CPlanLayoutPolygonImage p;
    for (auto q : Pts({{10, 20}, {110, 20}, {110, 70}, {10, 70}}))
        p.AddPoint(q);
    const std::vector<float> v = p.TexturedFillVertices(3, 0.5f, 1.0f);
    ASSERT_EQ(v.size(), 2u * 15);
    for (size_t i = 0; i < v.size(); i += 5) {
        EXPECT_FLOAT_EQ(v[i + 3], (v[i] - 10) * 0.5f / 101) << "u over the bounds";
        EXPECT_FLOAT_EQ(v[i + 4], (v[i + 1] - 20) / 51);
        EXPECT_LE(v[i + 3], 1.0f);
        EXPECT_LE(v[i + 4], 1.0f);
    }
}

TEST(PlanImages, IdText)
{
    uint8_t id[16];
    ASSERT_TRUE(PlanImageId(CKTString("0123456789ABCDEF0123456789ABCDEF"), id));
    const uint8_t want[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(std::memcmp(id, want, 16), 0);
    ASSERT_TRUE(PlanImageId(CKTString(L"0123456789abcdef0123456789abcdef and more"), id)) << "wide, lower case";
    EXPECT_EQ(std::memcmp(id, want, 16), 0);
    EXPECT_FALSE(PlanImageId(CKTString("0123456789ABCDEF0123456789ABCDE"), id)) << "31 characters";
}

// Images come through the loader the UI installs; without one, or for a short id, none.
TEST(PlanImages, LoaderOnLoad)
{
    std::vector<std::vector<uint8_t>> asked;
    SetPlanImageLoader([&](const uint8_t id[16], CPlanImageRoom&) -> CDIBDC32* {
        asked.emplace_back(id, id + 16);
        return nullptr;
    });
    for (auto [type, text, calls] : {std::tuple{kPlanPolygonImage, "0123456789ABCDEF0123456789ABCDEF", 1},
                                     {kPlanImage, "0123456789ABCDEF0123456789ABCDEF", 1},
                                     {kPlanImage, "0123456789ABCDEF0123456789ABCDE", 0}}) {
        asked.clear();
        std::unique_ptr<CPlanLayoutEntity> e = MakeFilled(type);
        if (type == kPlanImage)
            static_cast<CPlanLayoutImage*>(e.get())->m_imageId = CKTString(text);
        else
            static_cast<CPlanLayoutPolygonImage*>(e.get())->m_imageId = CKTString(text);
        std::unique_ptr<CPlanLayoutEntity> back = CPlanLayout::MakeEntity(type);
        EXPECT_EQ(LoadArchive(*back, SaveArchive(*e, 1493, 0), 1493, 0), 1) << "loads without an image";
        ASSERT_EQ(int(asked.size()), calls) << text;
        if (calls) {
            EXPECT_EQ(asked[0][1], 0x23);
        }
    }
    SetPlanImageLoader(nullptr);
}

// Each id is decoded once and shared by every entity that names it, in one update's scope or
// not, while any holds it; the pictures held in all stay within the bound, each charged by the
// sides it gives before it is decoded: one past the room is not decoded, and in an update no
// picture more is looked up after it. What is held stays shared; the bytes come back when the
// last holder lets go.
TEST(PlanImages, OneDecodeOfAnIdIsSharedAndThePicturesAreBounded)
{
    int decoded = 0, asked = 0;
    // Image n (the id's first byte) is 8 n pixels square; its "header" is read first.
    SetPlanImageLoader([&](const uint8_t id[16], CPlanImageRoom& room) -> CDIBDC32* {
        ++asked;
        if (!id[0] || !room.Admit(8 * id[0], 8 * id[0]))
            return nullptr;
        ++decoded;
        return new CDIBDC32(new CKTDibDC(8 * id[0], 8 * id[0]));
    });
    auto load = [](int n, CPlanImageRef& ref) {
        char text[33];
        snprintf(text, sizeof text, "%02X000000000000000000000000000000", n);
        LoadPlanImageFromText(CKTString(text), ref);
        return ref.Get();
    };
    auto bytes = [](int n) { return int64_t(8 * n) * (8 * n) * 4; };
    ASSERT_EQ(0, PlanImageBytesHeld());
    const int64_t bound = bytes(2) + bytes(4);  // 2 and 3, not 4 beside them; 2 and 4
    SetPlanImageByteBound(bound);
    CPlanImageRef a, b, c, d, none, e, f, g;
    {
        CPlanImageScope scope;
        ASSERT_NE(nullptr, load(2, a));
        EXPECT_EQ(a.Get(), load(2, b)) << "shared";
        EXPECT_EQ(1, decoded);
        EXPECT_EQ(3, a.Get()->GetRefCount()) << "two entities and the scope";
        EXPECT_EQ(nullptr, load(0, none)) << "the loader gave none";
        EXPECT_EQ(nullptr, load(0, none));
        EXPECT_EQ(2, asked) << "and is not asked again in the update";
        ASSERT_NE(nullptr, load(3, c));
        EXPECT_EQ(bytes(2) + bytes(3), PlanImageBytesHeld());
        std::string trace = Traced([&] { EXPECT_EQ(nullptr, load(4, d)) << "past the bound"; });
        EXPECT_EQ(2, decoded) << "not decoded";
        EXPECT_NE(std::string::npos, trace.find("plan: a picture of 32 x 32 (4096 bytes) would pass the plan picture "
                                                "bound of " + std::to_string(bound) + " bytes (3328 held), not decoded"))
            << trace;
        EXPECT_EQ(1, std::count(trace.begin(), trace.end(), '\n')) << trace;
        EXPECT_EQ(nullptr, load(1, e)) << "nothing more is looked up in the update";
        EXPECT_EQ(4, asked);
        EXPECT_EQ(c.Get(), load(3, f)) << "what was loaded is still shared";
    }
    // Another view, in an update of its own: the same decode.
    {
        CPlanImageScope other;
        EXPECT_EQ(a.Get(), load(2, g));
        EXPECT_EQ(2, decoded);
    }
    EXPECT_EQ(3, a.Get()->GetRefCount()) << "the scopes let go of their own";
    CPlanImageRef h;
    EXPECT_EQ(a.Get(), load(2, h)) << "outside a scope, shared too";
    EXPECT_EQ(nullptr, load(4, d)) << "still no room";
    // The last holders of 3 let go: its bytes come back, and 4 fits.
    c.Reset();
    f.Reset();
    EXPECT_EQ(bytes(2), PlanImageBytesHeld());
    ASSERT_NE(nullptr, load(4, d));
    EXPECT_EQ(3, decoded);
    for (CPlanImageRef* r : {&a, &b, &d, &g, &h})
        r->Reset();
    EXPECT_EQ(0, PlanImageBytesHeld());
    // Decoded again once nothing holds it.
    ASSERT_NE(nullptr, load(2, a));
    EXPECT_EQ(4, decoded);
    a.Reset();
    SetPlanImageByteBound(kPlanImageBytes);
    SetPlanImageLoader(nullptr);
}
