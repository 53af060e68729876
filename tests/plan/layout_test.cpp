// Entity base record and class archives at every version, layout archives, draw order,
// projection and the pointer rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "graphics/gl/Matrix.h"
#include "plan/PlanMath.h"
#include "plan_test_util.h"

namespace {

// The base record values a load should give at one version. The class's own fields are not here,
// as the test compares those through their saved bytes.
struct ExpectedBase {
    int32_t group, spare2, flags, line, fill, spare1, kind, lineAlpha, fillAlpha;
    uint8_t pl, pf, ratio, spareByte;
    std::vector<int32_t> ids;
};

// Starts from the defaults of a new entity and overlays the values MakeFilled sets for each field
// the version has. The gates are independent, so at 1204, for example, the group, flags, colours,
// spare1 and kind are the filled ones while the alphas stay 255. From 1201 to 1372 the flags 0x1C4
// come back as 0x104, without bits 6 and 7.
ExpectedBase ExpectAt(int v, int f)
{
    ExpectedBase e{0, 0, 0, 0xFFFFFF, 0xFFFFFF, 65536, 0, 255, 255, 0, 0, 255, 255, {}};
    if (v >= 1201) {
        e.group = 7;
        e.flags = v <= 1372 ? 0x104 : 0x1C4;
        e.line = 0x102030;
    }
    if (v >= 1210)
        e.spare2 = 8;
    if (v >= 1202)
        e.fill = 0x405060;
    if (v >= 1203)
        e.spare1 = 9, e.kind = 3;
    if (v >= 1206)
        e.lineAlpha = 100, e.fillAlpha = 101;
    if (v >= 1207)
        e.pl = 11, e.pf = 12, e.ratio = 13, e.spareByte = 14;
    if (v >= 1322 && f == 1)
        e.ids = {5, 6, 7};
    return e;
}

// Size in bytes of the base record, with the same gates as ExpectAt; a new base field has to be
// added to both. Version 1200 gives 0, and 1493 gives 12 + 4 + 4 + 8 + 8 + 4 = 40, or 56 with the
// id list.
size_t BaseSize(int v, int f)
{
    size_t n = 0;
    // Group, flags and line colour, 4 bytes each.
    if (v >= 1201)
        n += 12;
    if (v >= 1210)
        n += 4;
    if (v >= 1202)
        n += 4;
    if (v >= 1203)
        n += 8;
    if (v >= 1206)
        n += 8;
    // Four fields of one byte each: the two pressed highlights, the height ratio and the spare
    // byte.
    if (v >= 1207)
        n += 4;
    // A 4-byte count and the three ids of a filled entity.
    if (v >= 1322 && f == 1)
        n += 16;
    return n;
}

}  // namespace

// Every class at every version from 1200 to 1493, with and without the id list: the base
// fields present at that version come back, the others keep their defaults, the record has
// exactly the fields of its version and the class's own fields follow ungated.
TEST(PlanArchive, RoundTripAtEveryVersion)
{
    for (int type : kAllTypes) {
        // At 1200 the base record is empty, so this is the size of the class's own part, which is
        // the same at every version.
        const size_t classSize = SaveArchive(*MakeFilled(type), 1200, 0).size();
        for (int v = 1200; v <= kPlanArchiveVersion; ++v)
            for (int f = 0; f <= 1; ++f) {
                SCOPED_TRACE(testing::Message() << "type " << type << " version " << v << " list " << f);
                std::unique_ptr<CPlanLayoutEntity> src = MakeFilled(type);
                const std::vector<uint8_t> bytes = SaveArchive(*src, v, f);
                ASSERT_EQ(bytes.size(), classSize + BaseSize(v, f));
                std::unique_ptr<CPlanLayoutEntity> dst = CPlanLayout::MakeEntity(type);
                CByteReader in(bytes.data(), bytes.size());
                ASSERT_EQ(dst->Load(in, v, f), 1);
                EXPECT_EQ(in.Left(), 0u);
                const ExpectedBase x = ExpectAt(v, f);
                EXPECT_EQ(dst->m_group, x.group);
                EXPECT_EQ(dst->m_spare2, x.spare2);
                EXPECT_EQ(dst->m_flags, x.flags);
                EXPECT_EQ(dst->m_lineColour, x.line);
                EXPECT_EQ(dst->m_fillColour, x.fill);
                EXPECT_EQ(dst->m_spare1, x.spare1);
                EXPECT_EQ(dst->m_kind, x.kind);
                EXPECT_EQ(dst->m_lineAlpha, x.lineAlpha);
                EXPECT_EQ(dst->m_fillAlpha, x.fillAlpha);
                EXPECT_EQ(dst->m_pressedLineHighlight, x.pl);
                EXPECT_EQ(dst->m_pressedFillHighlight, x.pf);
                EXPECT_EQ(dst->m_heightRatio, x.ratio);
                EXPECT_EQ(dst->m_spareByte, x.spareByte);
                EXPECT_EQ(dst->m_ids, x.ids);
                // The class's fields: saving both again gives the same bytes once the flags agree.
                src->m_flags = x.flags;
                // Base fields that this version lacks are missing from both saves, so the defaults
                // in dst cannot make the bytes differ.
                EXPECT_EQ(SaveArchive(*dst, v, f), SaveArchive(*src, v, f));
            }
    }
}

TEST(PlanArchive, FlagsBelow1373LoseBits6And7)
{
    // 0xC4 is bits 2, 6 and 7. Below 1373 only bit 2 survives the round trip, which leaves 0x04.
    for (auto [v, want] : {std::pair{1372, 0x04}, {1373, 0xC4}, {1493, 0xC4}}) {
        CPlanLayoutText t;
        t.m_flags = 0xC4;
        CPlanLayoutText back;
        ASSERT_EQ(LoadArchive(back, SaveArchive(t, v, 0), v, 0), 1);
        EXPECT_EQ(back.m_flags, want) << v;
    }
}

// Every prefix of a saved archive fails to load and reads nothing past its end (the loader
// gets an exact heap copy, so the sanitizer build catches an over-read).
TEST(PlanArchive, EveryPrefixFails)
{
    for (int type : kAllTypes)
        for (int f = 0; f <= 1; ++f) {
            const std::vector<uint8_t> full = SaveArchive(*MakeFilled(type), kPlanArchiveVersion, f);
            // Starts at the empty archive and stops one byte short of the full one.
            for (size_t n = 0; n < full.size(); ++n) {
                std::unique_ptr<CPlanLayoutEntity> e = CPlanLayout::MakeEntity(type);
                EXPECT_EQ(LoadArchive(*e, std::vector<uint8_t>(full.begin(), full.begin() + ptrdiff_t(n)), kPlanArchiveVersion, f), 0)
                    << "type " << type << " prefix " << n;
            }
            std::unique_ptr<CPlanLayoutEntity> e = CPlanLayout::MakeEntity(type);
            // The uncut archive has to load, which shows that the failures above come from the cut
            // and not from the data.
            EXPECT_EQ(LoadArchive(*e, full, kPlanArchiveVersion, f), 1);
        }
}

// A short read of the points or steps leaves none, so the layout reader drops the entity.
TEST(PlanArchive, CutPointsAndStepsLeaveNone)
{
    for (int type : {kPlanPolygon, kPlanWall}) {
        std::vector<uint8_t> full = SaveArchive(*MakeFilled(type), kPlanArchiveVersion, 0);
        // A point and a step take 8 bytes each and stand at the end of the archive, so this cuts
        // the last one in half. The ones before it are complete, but must not be kept either.
        full.resize(full.size() - 4);
        std::unique_ptr<CPlanLayoutEntity> e = CPlanLayout::MakeEntity(type);
        EXPECT_EQ(LoadArchive(*e, full, kPlanArchiveVersion, 0), 0);
        EXPECT_EQ(e->IsValid(), 0) << type;
    }
}

TEST(PlanArchive, CountLimits)
{
    struct Case {
        const char* name;
        int type;
        // Where the count stands: right after the base record for a polygon, 8 bytes later for a
        // wall, whose start point comes first.
        size_t countOffset;  // after the base record at 1493 without list
        uint32_t count;
        int loads;
    };
    const size_t base = BaseSize(kPlanArchiveVersion, 0);
    const Case cases[] = {
        {"polygon 2047 points", kPlanPolygon, base, 2047, 1},
        {"polygon 2048 points", kPlanPolygon, base, 2048, 0},
        {"polygon negative count", kPlanPolygon, base, 0xFFFFFFFFu, 0},
        {"wall 2047 steps", kPlanWall, base + 8, 2047, 1},
        {"wall 2048 steps", kPlanWall, base + 8, 2048, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = SaveArchive(*CPlanLayout::MakeEntity(c.type), kPlanArchiveVersion, 0);
        // Keeps what stands before the count of an empty entity; the count under test is then
        // written low byte first, followed by zeroed elements.
        bytes.resize(c.countOffset);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(c.count >> (8 * i)));
        bytes.resize(bytes.size() + size_t(std::min<uint32_t>(c.count, 2047)) * 8, 0);
        std::unique_ptr<CPlanLayoutEntity> e = CPlanLayout::MakeEntity(c.type);
        EXPECT_EQ(LoadArchive(*e, bytes, kPlanArchiveVersion, 0), c.loads) << c.name;
    }
    // The id list: 1024 ids load, 1025 and negative counts fail.
    for (auto [count, loads] : {std::pair{1024, 1}, {1025, 0}, {-1, 0}}) {
        std::vector<uint8_t> bytes = SaveArchive(*CPlanLayout::MakeEntity(kPlanText), kPlanArchiveVersion, 0);
        // The id list closes the base record, so it is spliced in between the 40 base bytes and
        // the text's own fields.
        std::vector<uint8_t> withList(bytes.begin(), bytes.begin() + ptrdiff_t(BaseSize(kPlanArchiveVersion, 0)));
        for (int i = 0; i < 4; ++i)
            withList.push_back(uint8_t(uint32_t(count) >> (8 * i)));
        // All 1025 ids are really there, so that case can fail only by the limit and not by a
        // short read. A negative count gets no ids at all.
        withList.resize(withList.size() + size_t(std::max(count, 0)) * 4, 0);
        withList.insert(withList.end(), bytes.begin() + ptrdiff_t(BaseSize(kPlanArchiveVersion, 0)), bytes.end());
        CPlanLayoutText t;
        EXPECT_EQ(LoadArchive(t, withList, kPlanArchiveVersion, 1), loads) << count;
    }
}

TEST(PlanLayoutArchive, LevelsAndTagByVersion)
{
    CPlanLayout src;
    src.AddEntity(MakeFilled(kPlanArc).release());
    src.AddEntity(MakeFilled(kPlanText).release());
    src.m_elevation = 640;
    src.m_height = 300;
    src.m_tag = 42;
    // Elevation is in the archive from 1205 and the tag from 1208. Before that the loaded layout
    // keeps its own values, 0 and -1.
    for (auto [v, elevation, tag] : {std::tuple{1204, 0, -1}, {1205, 640, -1}, {1208, 640, 42}, {1493, 640, 42}}) {
        CMemoryFile f(1024, 1024, 0);
        ASSERT_EQ(src.Save(f, v, 1), 1);
        CPlanLayout back;
        CByteReader in(f.GetBlock(), f.GetDataSize());
        ASSERT_EQ(back.Load(in, v, 1), 1) << v;
        EXPECT_EQ(back.GetCount(), 2);
        EXPECT_EQ(back.m_elevation, elevation);
        EXPECT_EQ(back.m_tag, tag);
        EXPECT_EQ(in.Left(), 0u);
        // Short archives fail at every prefix.
        for (unsigned n = 0; n < f.GetDataSize(); n += 3) {
            // The same layout is loaded over and over, so a failed load must also leave it fit for
            // the next one.
            CByteReader cut(f.GetBlock(), n);
            EXPECT_EQ(back.Load(cut, v, 1), 0) << n;
        }
    }
    // A type outside the table fails the archive form.
    const uint8_t bad[] = {1, 0, 0, 0, 5, 0, 0, 0};
    // One entity of type 5. The message reader ends quietly with 1 on such a type, but the archive
    // form has to return 0.
    CByteReader in(bad, sizeof bad);
    CPlanLayout l;
    EXPECT_EQ(l.Load(in, 1493, 0), 0);
}

// ---- draw order

namespace {

// Makes an entity with chosen sort keys whose bounds are the given box. Texts and points only take
// its top left corner, and walls ignore the box altogether, so a caller has to build those itself.
std::unique_ptr<CPlanLayoutEntity> Keyed(int type, int kind, int alpha, int fillAlpha, CKTRect box)
{
    std::unique_ptr<CPlanLayoutEntity> e = CPlanLayout::MakeEntity(type);
    e->m_kind = kind;
    e->m_alpha = alpha;
    e->m_fillAlpha = fillAlpha;
    if (type == kPlanImage) {
        auto* i = static_cast<CPlanLayoutImage*>(e.get());
        i->m_corner1 = PlanPoint{box.x, box.y};
        // Bounds include both corners: a box at 20 with width 81 ends at 100, hence the -1 here
        // and for the polygon.
        i->m_corner2 = PlanPoint{box.x + box.dx - 1, box.y + box.dy - 1};
    } else if (type == kPlanPolygon || type == kPlanPolygonImage) {
        auto* p = static_cast<CPlanLayoutPolygon*>(e.get());
        // A right triangle is enough: its three corners already reach all four sides of the box.
        for (auto q : Pts({{box.x, box.y}, {box.x + box.dx - 1, box.y}, {box.x, box.y + box.dy - 1}}))
            p->AddPoint(q);
    } else if (type == kPlanArc) {
        // A circle: bounds of an odd square side.
        auto* a = static_cast<CPlanLayoutArc*>(e.get());
        // A side of 11 gives radius 5, and 5 + 1 + 5 is 11 again. An even side would lose a unit,
        // and only dx is used, so the box has to be square.
        a->m_radius = (box.dx - 1) / 2;
        a->m_centre = PlanPoint{box.x + a->m_radius, box.y + a->m_radius};
        // Equal start and end angles make the full circle; a part of one would not fill the box.
        a->m_startAngle = a->m_endAngle = 0;
    } else if (type == kPlanText) {
        static_cast<CPlanLayoutText*>(e.get())->m_anchor = PlanPoint{box.x, box.y};
    } else if (type == kPlanPoint) {
        static_cast<CPlanLayoutPoint*>(e.get())->m_anchor = PlanPoint{box.x, box.y};
    }
    return e;
}

// Checks the bounds before the entity is used, so that a containment case which fails points at
// the sort and not at its input.
std::unique_ptr<CPlanLayoutEntity> Boxed(int type, CKTRect box)
{
    std::unique_ptr<CPlanLayoutEntity> e = Keyed(type, 0, 255, 255, box);
    EXPECT_EQ(e->GetBounds(), type == kPlanText || type == kPlanPoint ? CKTRect(box.x, box.y, 1, 1) : box);
    return e;
}

}  // namespace

TEST(PlanDrawOrder, CompareRules)
{
    // The box small ends at y = 10 and low spans 50 to 60, so top and bottom both put small above.
    const CKTRect small(0, 0, 10, 10), low(0, 50, 10, 10);
    const CKTRect outer(0, 0, 100, 100), inner(20, 20, 10, 10);
    // The two results of comparing p with q and q with p: -1 means the first argument is drawn
    // earlier, 1 later. Equal keys give 1 both ways, never 0, so this compare cannot be handed to
    // a sort as a three-way one.
    struct Case {
        const char* name;
        std::unique_ptr<CPlanLayoutEntity> p, q;
        int quadrant, pq, qp;
    };
    // The rules rank from the top down: kind 12, then the type, then opacity, then position. The
    // image before the polygon has alpha 0 and still goes first, because type is decided before
    // opacity. For position, quadrants 0 and 2 put the smaller bottom or right edge first,
    // quadrants 1 and 3 the larger top or left edge.
    Case cases[] = {
        {"two of kind 12: after both ways", Keyed(kPlanPolygon, 12, 255, 255, small), Keyed(kPlanArc, 12, 255, 255, small), 0, 1, 1},
        {"kind 12 after a point", Keyed(kPlanArc, 12, 255, 255, small), Keyed(kPlanPoint, 0, 255, 255, small), 0, 1, -1},
        {"point after an image", Keyed(kPlanPoint, 0, 255, 255, small), Keyed(kPlanImage, 0, 255, 255, small), 0, 1, -1},
        {"image before a polygon", Keyed(kPlanImage, 0, 0, 0, small), Keyed(kPlanPolygon, 0, 255, 255, small), 0, -1, 1},
        {"more opaque first", Keyed(kPlanPolygon, 0, 255, 255, small), Keyed(kPlanPolygon, 0, 255, 128, small), 0, -1, 1},
        {"quadrant 0 by bottom", Keyed(kPlanPolygon, 0, 255, 255, small), Keyed(kPlanPolygon, 0, 255, 255, low), 0, -1, 1},
        {"quadrant 1 by top", Keyed(kPlanPolygon, 0, 255, 255, small), Keyed(kPlanPolygon, 0, 255, 255, low), 1, 1, -1},
        {"quadrant 2 by right", Keyed(kPlanPolygon, 0, 255, 255, small), Keyed(kPlanPolygon, 0, 255, 255, CKTRect(5, 0, 10, 3)), 2, -1, 1},
        {"quadrant 3 by left", Keyed(kPlanPolygon, 0, 255, 255, small), Keyed(kPlanPolygon, 0, 255, 255, CKTRect(5, 0, 10, 3)), 3, 1, -1},
        {"equal keys: after both ways", Keyed(kPlanPolygon, 0, 255, 255, small), Keyed(kPlanPolygon, 0, 255, 255, small), 0, 1, 1},
        // A box inside another: its top and bottom (left and right) order the pair opposite ways.
        {"quadrant 0 by bottom, not top", Keyed(kPlanPolygon, 0, 255, 255, outer), Keyed(kPlanPolygon, 0, 255, 255, inner), 0, 1, -1},
        {"quadrant 1 by top, not bottom", Keyed(kPlanPolygon, 0, 255, 255, outer), Keyed(kPlanPolygon, 0, 255, 255, inner), 1, 1, -1},
        {"quadrant 2 by right, not left", Keyed(kPlanPolygon, 0, 255, 255, outer), Keyed(kPlanPolygon, 0, 255, 255, inner), 2, 1, -1},
        {"quadrant 3 by left, not right", Keyed(kPlanPolygon, 0, 255, 255, outer), Keyed(kPlanPolygon, 0, 255, 255, inner), 3, 1, -1},
    };
    for (Case& c : cases) {
        EXPECT_EQ(CPlanLayout::CompareEntities(c.p.get(), c.q.get(), c.quadrant), c.pq) << c.name;
        EXPECT_EQ(CPlanLayout::CompareEntities(c.q.get(), c.p.get(), c.quadrant), c.qp) << c.name;
    }
}

// The older order: images first, then by how many other polygons and arcs hold an entity's
// bounds, message order among equals.
TEST(PlanDrawOrder, ByContainment)
{
    // With both ends included, big spans 0 to 100, mid 10 to 60 and small 20 to 30, each inside
    // the one before; far touches none of them. The sides are odd so that circles can have these
    // bounds too.
    const CKTRect big(0, 0, 101, 101), mid(10, 10, 51, 51), small(20, 20, 11, 11), far(200, 0, 11, 11);
    const struct {
        const char* name;
        std::vector<std::pair<int, CKTRect>> entities;  // message order
        // Indices into entities in the order they should be drawn. In the nested case small is
        // held by two, mid by one and big by none, which gives 1, 2, 0.
        std::vector<int> order;
    } cases[] = {
        {"nested: the outermost first", {{kPlanPolygon, small}, {kPlanPolygon, big}, {kPlanPolygon, mid}}, {1, 2, 0}},
        {"images first, held or not",
         {{kPlanPolygon, big}, {kPlanPolygon, far}, {kPlanImage, small}, {kPlanImage, far}},
         {2, 3, 0, 1}},
        {"images hold nothing", {{kPlanPolygon, small}, {kPlanImage, big}, {kPlanPolygon, far}}, {1, 0, 2}},
        {"arcs hold and are held", {{kPlanArc, small}, {kPlanPolygon, mid}, {kPlanArc, big}}, {2, 1, 0}},
        {"image-filled polygons are polygons", {{kPlanPolygon, small}, {kPlanPolygonImage, big}}, {1, 0}},
        {"texts, points and walls are held by none",
         {{kPlanText, small}, {kPlanPolygon, small}, {kPlanPolygon, big}, {kPlanPoint, small}, {kPlanWall, small}},
         {0, 2, 3, 4, 1}},
        {"equal bounds hold each other", {{kPlanPolygon, mid}, {kPlanPolygon, mid}, {kPlanPolygon, far}}, {2, 0, 1}},
        {"a shared edge still holds", {{kPlanPolygon, CKTRect(0, 0, 11, 11)}, {kPlanPolygon, big}}, {1, 0}},
        {"an overlap does not", {{kPlanPolygon, CKTRect(50, 50, 101, 101)}, {kPlanPolygon, big}}, {0, 1}},
        {"one unit out does not", {{kPlanPolygon, CKTRect(0, 0, 102, 11)}, {kPlanPolygon, CKTRect(0, 0, 11, 102)}, {kPlanPolygon, big}},
         {0, 1, 2}},
        // Holders whose left and top differ, each with a box inside but for its top (left) edge:
        // a test that took one coordinate for the other would find it held.
        {"out only above does not", {{kPlanPolygon, CKTRect(30, 10, 11, 11)}, {kPlanPolygon, CKTRect(0, 20, 101, 101)}},
         {0, 1}},
        {"out only to the left does not",
         {{kPlanPolygon, CKTRect(10, 30, 11, 11)}, {kPlanPolygon, CKTRect(20, 0, 101, 101)}},
         {0, 1}},
    };
    for (const auto& c : cases) {
        CPlanLayout layout;
        for (const auto& [type, box] : c.entities) {
            if (type == kPlanWall) {
                // A wall is a band 12 wide, so starting 6 in from the corner keeps it inside the
                // big polygon. It would count as held if walls were counted.
                auto w = MakeWall(PlanPoint{box.x + 6, box.y + 6}, {{box.x + 6 + box.dx / 2, 0}});
                w->BuildOutline();
                layout.AddEntity(w.release());
            } else {
                layout.AddEntity(Boxed(type, box).release());
            }
        }
        layout.SortEntitiesByContainment();
        std::vector<int> order;
        // Turns the sorted pointers back into message indices, so that a failure prints something
        // readable.
        for (CPlanLayoutEntity* e : layout.GetDrawOrder())
            for (int i = 0; i < layout.GetCount(); ++i)
                if (layout.GetEntity(i) == e)
                    order.push_back(i);
        EXPECT_EQ(c.order, order) << c.name;
        // Bit 0 of the flags must be clear after this sort, as it is after SortEntities.
        EXPECT_EQ(0, layout.m_flags & 1) << c.name;
    }
}

// Many equal keys (the case where a three-way compare handed to a sort reads outside the
// array): the sorted order is a permutation in which no entity goes before its predecessor.
TEST(PlanDrawOrder, SortIsAStrictWeakOrder)
{
    // A fixed seed, so a failure comes back in every run.
    std::mt19937 rng(7);
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        CPlanLayout layout;
        for (int i = 0; i < 3000; ++i) {
            const int types[] = {kPlanPolygon, kPlanPoint, kPlanImage, kPlanPolygon};
            const int kind = rng() % 5 == 0 ? 12 : 0;
            const int a = (rng() % 2) ? 255 : 128;
            const int x = int(rng() % 4), y = int(rng() % 4);
            // Only 16 positions, three types, two alphas and two kinds for 3000 entities, so large
            // groups share all their keys.
            layout.AddEntity(Keyed(types[rng() % 4], kind, a, 255, CKTRect(x, y, 5, 5)).release());
        }
        layout.SortEntities(quadrant);
        const auto& order = layout.GetDrawOrder();
        ASSERT_EQ(order.size(), 3000u);
        // Asks whether an entity should have gone before the one ahead of it. Only -1 is wrong:
        // equal entities compare as 1 in both directions, so testing for 1 the other way round
        // would prove nothing.
        for (size_t i = 1; i < order.size(); ++i)
            ASSERT_NE(CPlanLayout::CompareEntities(order[i], order[i - 1], quadrant), -1) << i;
        std::vector<CPlanLayoutEntity*> sorted(order), all;
        for (int i = 0; i < layout.GetCount(); ++i)
            all.push_back(layout.GetEntity(i));
        // Sorting both lists by address and comparing them shows that no entity was lost or
        // doubled.
        std::sort(sorted.begin(), sorted.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(sorted, all);
        EXPECT_EQ(layout.m_flags & 1, 0);
    }
}

TEST(PlanLayout, EntitiesBoundsAndProviders)
{
    CPlanLayout layout;
    EXPECT_EQ(layout.GetBounds(), CKTRect(0, 0, 1, 1)) << "an empty layout";
    // A type without a class gives null and adds nothing to the layout.
    EXPECT_EQ(layout.CreateEntity(5), nullptr);
    EXPECT_EQ(layout.GetCount(), 0);
    auto* image = static_cast<CPlanLayoutImage*>(layout.CreateEntity(kPlanImage));
    // The corners are given in reverse: the bounds must still start at the smaller ones, and 20 to
    // 100 and 10 to 50 give 81 by 41.
    image->m_corner1 = PlanPoint{100, 50};
    image->m_corner2 = PlanPoint{20, 10};
    EXPECT_EQ(image->GetBounds(), CKTRect(20, 10, 81, 41));
    auto* text = static_cast<CPlanLayoutText*>(layout.CreateEntity(kPlanText));
    text->m_anchor = PlanPoint{300, -5};
    // The text counts as one unit at its anchor: x runs from 20 to 300, which is 281 wide, and y
    // from -5 to 50, which is 56 high.
    EXPECT_EQ(layout.GetBounds(), CKTRect(20, -5, 281, 56));
    // Indices outside the list give null, here -1 and, further down, 2.
    EXPECT_EQ(layout.GetCoordinateProvider(-1), nullptr);
    EXPECT_EQ(layout.GetCoordinateProvider(0), nullptr) << "images anchor nothing";
    EXPECT_EQ(layout.GetCoordinateProvider(1), static_cast<CScreenCoordinateProvider*>(text));
    EXPECT_EQ(layout.GetCoordinateProvider(2), nullptr);
    // Offset moves every entity and drops the cached bounds.
    layout.Offset(10, 20);
    // GetBounds was already called above, so this would still return the old box if Offset had
    // left the cached one in place.
    EXPECT_EQ(image->GetBounds(), CKTRect(30, 30, 81, 41));
    layout.RemoveEntity(image);
    EXPECT_EQ(layout.GetCount(), 1);
    // The draw order holds plain pointers to the entities, so a removal must drop the entry there
    // too.
    EXPECT_EQ(layout.GetDrawOrder().size(), 1u);
    // Layouts by elevation: equal goes after.
    CPlanLayout a, b;
    a.m_elevation = 300;
    // a is at 300 and b at the default 0. As with entities, a tie gives 1 and never 0.
    EXPECT_EQ(CPlanLayout::CompareElevation(&a, &b), 1);
    EXPECT_EQ(CPlanLayout::CompareElevation(&b, &a), -1);
    EXPECT_EQ(CPlanLayout::CompareElevation(&b, &b), 1);
}

TEST(PlanLayout, IdListHelpers)
{
    CPlanLayoutText t;
    t.AddId(4);
    // An id already in the list is not added a second time, so the count below is 2.
    t.AddId(4);
    t.AddId(9);
    EXPECT_EQ(t.GetIdCount(), 2);
    EXPECT_TRUE(t.HasId(9));
    EXPECT_EQ(t.GetIdAt(1), 9);
    // An index past the end gives 0, which a caller cannot tell from a stored id of 0.
    EXPECT_EQ(t.GetIdAt(2), 0);
    const int32_t keep[] = {9, 11};
    // Drops the ids that are not in keep and returns false when there were some: 4 goes, 9 stays.
    // The 11 is not added, as the list is only ever narrowed. The second call finds nothing to
    // drop and returns true.
    EXPECT_FALSE(t.KeepIds(keep, 2));
    EXPECT_EQ(t.m_ids, std::vector<int32_t>{9});
    EXPECT_TRUE(t.KeepIds(keep, 2));
}

// ---- levels, projection, pointer rules

namespace {

// Screen = plan coordinates on a 200 x 200 window: an orthographic view.
struct Ortho {
    float m[16];
    PlanViewport vp{200, 200, 0, 0};
    Ortho() { MatrixOrtho(m, 0, 200, 0, 200, -10000, 10000); }
};

}  // namespace

TEST(PlanLevels, RaisedLevelAndOpacity)
{
    CPlanLayoutPolygon p;
    // At the default ratio of 255 the raised level is 0.9 of the height above the base, here 388.
    EXPECT_FLOAT_EQ(p.RaisedLevel(100, 320), 100 + 0.9f * 320);
    p.m_heightRatio = 125;
    // Other ratios fit height * ratio / 250 in whole numbers: 320 * 125 / 250 is 160 above the
    // base of 100. With ratio 1, a height of 499 gives 1, not 1.996.
    EXPECT_FLOAT_EQ(p.RaisedLevel(100, 320), 260);
    p.m_heightRatio = 1;
    EXPECT_FLOAT_EQ(p.RaisedLevel(0, 499), 1) << "integer division";
    EXPECT_FLOAT_EQ(p.RaisedLevel(-10, 260), -9) << "truncating toward zero";
    // Archive alphas are any int32: products are 64-bit.
    p.m_alpha = INT32_MAX;
    p.m_lineAlpha = INT32_MAX;
    p.m_lineHighlight = INT32_MAX;
    const int64_t k = p.Opacity(255);
    EXPECT_EQ(k, INT32_MAX);
    // About 5.5e11, far beyond 32 bits; ShaderAlpha then holds the result within 0 to 255.
    EXPECT_EQ(p.LineProduct(k), int64_t(255) * INT32_MAX);
    EXPECT_EQ(ShaderAlpha(p.LineProduct(k)), 255);
    EXPECT_EQ(ShaderAlpha(-1000), 0);
}

TEST(PlanProjection, OrthoAndOrigin)
{
    Ortho o;
    // The view looks straight down, so the level 5 does not move the point.
    EXPECT_EQ(ProjectPlanPoint(o.m, 30, 40, 5, o.vp), (PlanPoint{30, 40}));
    o.vp.originX = 10;
    o.vp.originY = 25;
    // The origin is subtracted after projection: 30 - 10 = 20 and 40 - 25 = 15.
    EXPECT_EQ(ProjectPlanPoint(o.m, 30, 40, 5, o.vp), (PlanPoint{20, 15})) << "relative to the view";
    // W = 0 (a point in the camera plane) gives INT_MIN, not undefined behaviour.
    float zero[16] = {0};
    // An all-zero matrix makes W 0 for any point, so the division has no finite result to convert.
    const PlanPoint p = ProjectPlanPoint(zero, 1, 2, 3, o.vp);
    EXPECT_EQ(p.x, INT32_MIN);
    EXPECT_EQ(p.y, INT32_MIN);
}

TEST(PlanMath, FloatToInt)
{
    // Fractions are cut toward zero. Whatever does not fit, NaN and the infinities included, gives
    // INT32_MIN, even when it is too large on the positive side: 2147483648.0 does not stop at
    // INT32_MAX.
    const struct {
        double in;
        int32_t out;
    } cases[] = {{0.9, 0}, {-0.9, 0}, {2147483647.0, INT32_MAX}, {-2147483648.0, INT32_MIN}, {2147483648.0, INT32_MIN},
                 {-2147483649.5, INT32_MIN}, {NAN, INT32_MIN}, {INFINITY, INT32_MIN}, {-1e30, INT32_MIN}, {123.99, 123}};
    for (auto c : cases)
        EXPECT_EQ(FloatToInt(c.in), c.out) << c.in;
    // Unlike FloatToInt, this one saturates at the nearer limit.
    EXPECT_EQ(ClampInt32(int64_t(1) << 40), INT32_MAX);
    // Differences between these corners reach 2^32 - 1 and their products nearly 2^64, more than
    // an int64 holds, so the sign is right only if the arithmetic is wider. The last point, (0,
    // 0), lies on the diagonal and must give exactly 0.
    EXPECT_EQ(Orientation(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX), 1);
    EXPECT_EQ(Orientation(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN), -1);
    EXPECT_EQ(Orientation(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 0), 0);
}

TEST(PlanPointer, HitPressRelease)
{
    Ortho o;
    std::unique_ptr<CPlanLayoutPolygon> p = MakePolygon(Pts({{50, 50}, {150, 50}, {150, 150}, {50, 150}}));
    const PlanPoint in{100, 100}, out{10, 10};
    // The results used here: 0 for nothing, 2 for a hit or a press, 3 for a release inside after a
    // press and 4 for a release outside after one.
    EXPECT_EQ(p->HitTest(o.vp, in, 0, 320, o.m), 0) << "not clickable";
    EXPECT_EQ(p->PointerDown(o.vp, in, 0, 320, o.m), 0);
    p->m_flags |= kPlanFlagClickable;
    EXPECT_EQ(p->HitTest(o.vp, in, 0, 320, o.m), 2);
    EXPECT_EQ(p->HitTest(o.vp, out, 0, 320, o.m), 0);
    EXPECT_EQ(p->PointerUp(o.vp, in, 0, 320, o.m), 0) << "no press";
    EXPECT_EQ(p->PointerDown(o.vp, in, 0, 320, o.m), 2);
    EXPECT_EQ(p->m_pressed & 1, 1);
    // A release outside still ends the press and clears bit 0; otherwise the entity would stay
    // pressed and a later release over it would count as a click.
    EXPECT_EQ(p->PointerUp(o.vp, out, 0, 320, o.m), 4);
    EXPECT_EQ(p->m_pressed & 1, 0);
    EXPECT_EQ(p->PointerDown(o.vp, in, 0, 320, o.m), 2);
    EXPECT_EQ(p->PointerUp(o.vp, in, 0, 320, o.m), 3);
    p->m_alpha = 0;
    EXPECT_EQ(p->HitTest(o.vp, in, 0, 320, o.m), 0) << "invisible";
    // The view's origin: pointer points are in the view's own coordinates.
    p->m_alpha = 255;
    o.vp.originX = 100;
    // With the origin at 100, view x 0 is plan x 100, inside the square. The old point's x of 100
    // now means plan x 200, beyond the right edge at 150.
    EXPECT_EQ(p->HitTest(o.vp, PlanPoint{0, 100}, 0, 320, o.m), 2);
    EXPECT_EQ(p->HitTest(o.vp, in, 0, 320, o.m), 0);
}
