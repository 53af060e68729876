// Shared pieces of the floor-plan tests: archives in and out, filled entities of every class.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/ByteReader.h"
#include "foundation/KTFile.h"
#include "link/KTMSG.h"
#include "plan/PlanEntities.h"
#include "plan/PlanLayout.h"
#include "plan/PlanPolygon.h"
#include "plan/PlanWall.h"

// Returns an empty vector when Save fails. Otherwise the bytes are copied out, since the memory
// file that holds them ends with this call.
inline std::vector<uint8_t> SaveArchive(CPlanLayoutEntity& e, int version, int listFlag)
{
    CMemoryFile f(1024, 1024, 0);
    if (!e.Save(f, version, listFlag))
        return {};
    return std::vector<uint8_t>(f.GetBlock(), f.GetBlock() + f.GetDataSize());
}

// Loads from a heap copy of exactly the bytes given, so that a read past them is caught.
inline int LoadArchive(CPlanLayoutEntity& e, const std::vector<uint8_t>& bytes, int version, int listFlag)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    CByteReader in(copy.get(), bytes.size());
    return e.Load(in, version, listFlag);
}

inline std::vector<PlanPoint> Pts(std::initializer_list<std::pair<int, int>> xy)
{
    std::vector<PlanPoint> v;
    for (auto& p : xy)
        v.push_back(PlanPoint{p.first, p.second});
    return v;
}

// Points go in as given, and their order matters: a square listed as (0, 0), (100, 0), (100, 100),
// (0, 100) gets triangles, while the reverse turn gets none. The first point is not repeated at
// the end, because OutlineVertices closes the ring itself.
inline std::unique_ptr<CPlanLayoutPolygon> MakePolygon(const std::vector<PlanPoint>& pts)
{
    auto p = std::make_unique<CPlanLayoutPolygon>();
    for (const PlanPoint& q : pts)
        p->AddPoint(q);
    return p;
}

// Each step is a value and an axis flag, 0 for x and 1 for y, as SpiralShape passes them.
inline std::unique_ptr<CPlanLayoutOrthoWall> MakeWall(PlanPoint start, std::initializer_list<std::pair<int, int>> steps,
                                                      int kind = 0)
{
    auto w = std::make_unique<CPlanLayoutOrthoWall>();
    w->SetStart(start);
    for (auto& s : steps)
        w->AddStep(s.first, s.second);
    w->m_kind = kind;
    return w;
}

// Every base field away from its default.
inline void FillBase(CPlanLayoutEntity& e)
{
    e.m_group = 7;
    e.m_spare2 = 8;
    // This makes 0x1C4, which needs more than one byte, so an archive that kept only the low byte
    // would lose a bit.
    e.m_flags = 0xC4 | 0x100;
    e.m_lineColour = 0x102030;
    e.m_fillColour = 0x405060;
    e.m_spare1 = 9;
    e.m_kind = 3;
    // The two alphas differ by one, so a save and load that swapped them would show.
    e.m_lineAlpha = 100;
    e.m_fillAlpha = 101;
    e.m_pressedLineHighlight = 11;
    e.m_pressedFillHighlight = 12;
    e.m_heightRatio = 13;
    e.m_spareByte = 14;
    e.m_ids = {5, 6, 7};
}

// An entity of each class with every archived field set.
inline std::unique_ptr<CPlanLayoutEntity> MakeFilled(int type)
{
    std::unique_ptr<CPlanLayoutEntity> e = CPlanLayout::MakeEntity(type);
    // The result is used unchecked, so the type must be one that MakeEntity knows. The base fields
    // are set first and the switch adds only what each class has of its own.
    FillBase(*e);
    switch (type) {
    case kPlanPolygon:
    case kPlanPolygonImage: {
        auto* p = static_cast<CPlanLayoutPolygon*>(e.get());
        // The last point has a negative x, so a coordinate that lost its sign would be noticed.
        for (auto q : Pts({{0, 0}, {100, 0}, {100, 100}, {-5, 70}}))
            p->AddPoint(q);
        if (type == kPlanPolygonImage)
            static_cast<CPlanLayoutPolygonImage*>(p)->m_imageId = CKTString("00112233445566778899AABBCCDDEEFF");
        break;
    }
    case kPlanText: {
        auto* t = static_cast<CPlanLayoutText*>(e.get());
        // The text holds a letter outside ASCII, so it also tests how such characters are stored.
        t->m_text = CKTString(L"K\u00fcche");
        t->m_anchor = PlanPoint{-3, 4};
        t->m_value1 = 17;
        t->m_value2 = -18;
        break;
    }
    case kPlanWall: {
        auto* w = static_cast<CPlanLayoutOrthoWall*>(e.get());
        w->SetStart(PlanPoint{1, 2});
        w->AddStep(100, 0);
        w->AddStep(-50, 1);
        break;
    }
    case kPlanPoint: {
        auto* p = static_cast<CPlanLayoutPoint*>(e.get());
        p->m_anchor = PlanPoint{30, 40};
        // The values run from 100 to 103, all different, so a wrong order shows.
        for (int i = 0; i < 4; ++i)
            p->m_values[i] = 100 + i;
        break;
    }
    case kPlanArc: {
        auto* a = static_cast<CPlanLayoutArc*>(e.get());
        a->m_centre = PlanPoint{10, 20};
        a->m_radius = 77;
        a->m_startAngle = -30;
        a->m_endAngle = 200;
        break;
    }
    case kPlanImage: {
        auto* i = static_cast<CPlanLayoutImage*>(e.get());
        // The first corner is the larger on both axes (100 over 20, 50 over 10), so code that
        // sorted the corners would change what comes back.
        i->m_corner1 = PlanPoint{100, 50};
        i->m_corner2 = PlanPoint{20, 10};
        // This is far short of the 32 hex digits an image id takes, so it serves as plain text to
        // be kept, and no picture is looked up for it.
        i->m_imageId = CKTString("not an id");
        break;
    }
    default:
        break;
    }
    return e;
}

inline const int kAllTypes[] = {kPlanPolygon, kPlanText, kPlanWall, kPlanPoint, kPlanArc, kPlanImage, kPlanPolygonImage};
