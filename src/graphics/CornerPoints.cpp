/*
 * Computes the pixel outline of a quarter circle as a point list, from the top row down to row 0.
 * QuadrantPoints traces the plain circle, and the other routines start from its result and move
 * the points inwards or outwards by one. BuildCornerPoints picks the variant by style.
 */
#include "graphics/CornerPoints.h"

#include "graphics/EdgeList.h"
#include "graphics/IntMath.h"

void QuadrantPoints(CPointList& points, int r, int keepOnePerRow)
{
    points.Clear();
    r = r > kMaxCornerRadius ? kMaxCornerRadius : r;  // one point per row: keep it bounded
    points.Add(0, r);
    // d is the circle error x * x + y * y - r * r of the next diagonal step; its sign decides
    // between a sideways, diagonal or downward step. Radius 3 gives (0,3), (1,3), (2,2), (3,1),
    // (3,0).
    int x = 0, y = r, d = 2 - 2 * r;
    while (y >= 0) {
        const int yo = y;
        if (d < 0) {
            x += 1;
            if (2 * (d + yo) > 1) {
                y = yo - 1;
                d += 2 * x - 2 * y + 2;
            } else {
                d += 2 * x + 1;
            }
        } else if (d == 0) {
            d = 4 - 2 * yo;
            d += 2 + 2 * x;
            x += 1;
            y = yo - 1;
        } else {
            if (2 * (d - x) > 1) {
                y = yo - 1;
                d += 3 - 2 * yo;
            } else {
                d += 4 - 2 * yo;
                d += 2 + 2 * x;
                x += 1;
                y = yo - 1;
            }
        }
        if (y < 0)
            break;
        if (keepOnePerRow && y == yo)
            points.RemoveLast();
        points.Add(x, y);
    }
}

void AdjustQuadrant(CPointList& points)
{
    for (int i = 0; i < points.GetCount(); ++i) {
        const int x = points.GetX(i), y = points.GetY(i);
        if (x < y)
            points.SetY(i, y - 1);
        else
            points.SetX(i, x - 1);
    }
    points.RemoveDuplicates();
}

namespace {

void OutwardPoints(CPointList& points, int radius, int limit, int keepOnePerRow)
{
    QuadrantPoints(points, radius, 0);
    bool remembered = false;
    int px = 0, py = 0;
    int prevX = 0;
    bool havePrev = false;
    for (int i = 0; i < points.GetCount();) {
        const int x = points.GetX(i), y = points.GetY(i);
        // Upper points move up and side points move right, which opens a gap where they meet; this
        // remembered point closes it. Radius 2 pushed outwards needs (2,2) between (1,3) and
        // (3,1).
        if (y < x && !remembered) {
            remembered = true;
            px = (havePrev && prevX >= x) ? x + 1 : x;
            py = y + 1;
        }
        prevX = x;
        havePrev = true;
        int nx = x, ny = y;
        if (y < x)
            nx = x + 1;
        else
            ny = y + 1;
        if (nx > limit || ny > limit) {
            points.Remove(i);
            continue;
        }
        points.SetX(i, nx);
        points.SetY(i, ny);
        ++i;
    }
    if (remembered && px >= 0 && px <= limit && py >= 0 && py <= limit)
        points.InsertSorted(px, py);
    // Only now, as the gap point may share a row; the later point, with the larger x, stays.
    if (keepOnePerRow) {
        for (int i = 0; i + 1 < points.GetCount();) {
            if (points.GetY(i) == points.GetY(i + 1))
                points.Remove(i);
            else
                ++i;
        }
    }
}

}  // namespace

void BuildCornerPoints(CPointList& points, int r, int keepOnePerRow, int style)
{
    switch (style & 0x23) {
    case 0:
        QuadrantPoints(points, r, keepOnePerRow);
        break;
    case 1:
        QuadrantPoints(points, r + 1, keepOnePerRow);
        AdjustQuadrant(points);
        break;
    case 2:
        OutwardPoints(points, r - 1, r, keepOnePerRow);
        break;
    case 0x20:
        OutwardPoints(points, r, r, keepOnePerRow);
        break;
    // Other combinations leave the list as it was, not even cleared.
    default:
        break;
    }
}
