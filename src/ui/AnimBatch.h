// The controller's animation batches (messages 20121 and 20122): one duration and curve for
// many entries that move, fade, turn or zoom surfs and move the on-screen cursor.
#pragma once

#include "foundation/KTRect.h"

class CKTMSG;
class CKTMSGReader;

enum AnimBatchCode {
    kBatchMoveRect = 1,
    kBatchAlpha = 2,
    kBatchProperty = 4,
    kBatchFrameSurf = 8,
    kBatchCursor = 32,
    kBatchRotation = 34,
    kBatchCursorAlpha = 35,
    kBatchZoom = 0x1000,
    kBatchBounce = 0x2000,
    kBatchClassProperty = 0x8000,
};

enum : int {
    kBatchEntryImmediate = 0x2,
    kBatchEntryDelay = 0x1000,
};

struct AnimBatchHeader {
    int flags = 0;
    int count = 0;
    int duration = 0;  // ms
    int curve = 0;
};

struct AnimBatchEntry {
    int code = 0;
    int flags = 0;
    int surfId = 0;
    CKTRect rect;
    int a = 0, b = 0;
    int delay = 0;     // ms before the entry starts
    int duration = 0;  // 0 for immediate entries, else the batch duration
};

// 900 ms with 0x40000 and 0x10000, 450 ms with 0x40000 alone, else 250 ms.
int BatchDuration(int batchFlags);
// Curve 1 (quadratic ease-out) with bit 15, else curve 0.
int BatchCurve(int batchFlags);

// Reads the batch flags and count after the root id; zeros where the message ends.
void ReadBatchHeader(CKTMSGReader* msg, AnimBatchHeader* header);
// Reads one entry (with its delay when flagged) before anything acts on it, zeros for what a
// message cut short lacks; 0 when it ends before the entry's surf id is whole.
int ReadBatchEntry(CKTMSGReader* msg, const AnimBatchHeader& header, AnimBatchEntry* entry);
// The view transform that frames surf rectangle s onto target rectangle t (window
// coordinates): centre offset and per-mille scales; the identity when s has no size.
CKTRect FrameTransform(const CKTRect& s, const CKTRect& t);
// The view transform of a zoom around point (x, y) of a w x h surf at per-mille scales.
CKTRect ZoomTransform(int x, int y, int scaleX, int scaleY, int w, int h);

class CSurf;
class CMainWnd;
class CRouteTable;
// Applies a batch read from the message cursor (after the root id) to the root's subtree;
// the batch duration in ms. Called with the main window's draw lock held.
int AnimateAsync(CMainWnd& wnd, CSurf* root, CKTMSGReader* msg);
// Plays the batch and waits until it has played (at most about 2100 ms); the draw lock
// is released during the wait and taken again before returning.
void AnimateSync(CMainWnd& wnd, CSurf* root, CKTMSGReader* msg);
// The rows of 20121 and 20122.
void AddAnimationBatchRoutes(CRouteTable& table, CMainWnd& wnd);
