// Prints the plan model's geometry for outside checks (the shapely comparisons). One command a
// line on standard input, one answer a line on standard output:
//   tri x0 y0 x1 y1 ...          -> "ok" then "ax ay bx by cx cy" per triangle, or "fail"
//   pip px py x0 y0 x1 y1 ...    -> "0" or "1"
//   wall kind sx sy v0 a0 ...    -> "outline x y ..." and "top x0 y0 x1 y1" per step
//   arc cx cy r a b kind         -> "points x y ..."
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "plan/PlanEntities.h"
#include "plan/PlanWall.h"
#include "plan/Tesselation.h"

namespace {

std::vector<PlanPoint> ReadPoints(std::istringstream& in)
{
    std::vector<PlanPoint> p;
    long long x, y;
    while (in >> x >> y)
        p.push_back(PlanPoint{int32_t(x), int32_t(y)});
    return p;
}

void PrintPoints(const char* tag, const std::vector<PlanPoint>& p)
{
    std::printf("%s", tag);
    for (const PlanPoint& q : p)
        std::printf(" %d %d", q.x, q.y);
    std::printf("\n");
}

}  // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "tri") {
            const std::vector<PlanPoint> p = ReadPoints(in);
            CTesselation t;
            if (!t.Triangulate(p.data(), p.size(), 0)) {
                std::printf("fail\n");
                continue;
            }
            std::printf("ok\n");
            for (const PlanTriangle& tri : t.Triangles())
                std::printf("%d %d %d %d %d %d\n", tri.a.x, tri.a.y, tri.b.x, tri.b.y, tri.c.x, tri.c.y);
            std::printf("end\n");
        } else if (cmd == "pip") {
            long long px, py;
            in >> px >> py;
            const std::vector<PlanPoint> p = ReadPoints(in);
            std::printf("%d\n", PointInPolygon(int(px), int(py), p.data(), p.size()));
        } else if (cmd == "wall") {
            CPlanLayoutOrthoWall w;
            long long kind, sx, sy, v, a;
            in >> kind >> sx >> sy;
            w.m_kind = int(kind);
            w.SetStart(PlanPoint{int32_t(sx), int32_t(sy)});
            while (in >> v >> a)
                w.AddStep(int32_t(v), int32_t(a));
            w.BuildOutline();
            PrintPoints("outline", w.GetOutline());
            const std::vector<float> top = w.TopVertices(0, 300);
            for (size_t i = 0; i + 18 <= top.size(); i += 18)
                std::printf("top %g %g %g %g\n", top[i], top[i + 1], top[i + 15], top[i + 16]);
            std::printf("end\n");
        } else if (cmd == "arc") {
            CPlanLayoutArc arc;
            long long cx, cy, r, a, b, kind;
            in >> cx >> cy >> r >> a >> b >> kind;
            arc.m_centre = PlanPoint{int32_t(cx), int32_t(cy)};
            arc.m_radius = int32_t(r);
            arc.m_startAngle = int32_t(a);
            arc.m_endAngle = int32_t(b);
            arc.m_kind = int32_t(kind);
            PrintPoints("points", arc.Points());
        } else {
            std::printf("?\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
