// Quarter-circle outlines behind every rounded shape of the raster layer.
#pragma once

class CPointList;

// The quarter circle of radius r from (0, r) to (r, 0); with keepOnePerRow only the last
// point of each row remains.
void QuadrantPoints(CPointList& points, int r, int keepOnePerRow);

// Pulls the outline one pixel inwards and drops the repeats that this creates.
void AdjustQuadrant(CPointList& points);

// Outline by style & 0x23: 0 plain, 1 pulled in, 2 outward form of r - 1, 0x20 outward of r.
void BuildCornerPoints(CPointList& points, int r, int keepOnePerRow, int style);
