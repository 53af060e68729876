// The costly single messages of the window and session benches, for a window of w x h.
#pragma once

#include "link/KTMSG.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A surface's head in a 20114: id, type with full alpha and the visible flag, its rectangle
// twice, no style.
inline void AddHeader(CKTMSG& m, int id, int type, const CKTRect& r)
{
    m.AddInt32(id);
    m.AddUInt32(uint32_t(type) | (255u << 20) | 0x10000000u);
    m.AddRect(r);
    m.AddRect(r);
    m.AddUInt32(0);
}

// 10,000 bubbles each the size of the window, redrawn at every step (a dwell of 0).
inline std::unique_ptr<CKTMSG> ScreenBubbles(int w, int h)
{
    const std::vector<std::pair<const char*, const char*>> pairs = {
        {"Model", "Bubbles"}, {"SpriteCount", "10000"}, {"Size1", "100"},     {"Size2", "100"},
        {"FrameDwell", "0"},  {"Color1", "8,8,8"},      {"Color2", "8,8,8"},
    };
    std::unique_ptr<CKTMSG> m(new CKTMSG(0, 20114, 64));
    m->AddInt32(0);
    AddHeader(*m, 6, 49, CKTRect(0, 0, w, h));
    m->AddInt32(int(pairs.size()));
    for (const auto& p : pairs) {
        m->AddString(p.first);
        m->AddString(p.second);
    }
    return m;
}

// A ring indicator of 256 rings 500 px across, its line 100,000 px wide.
inline std::unique_ptr<CKTMSG> WideRings()
{
    std::unique_ptr<CKTMSG> m(new CKTMSG(0, 20114, 64));
    m->AddInt32(0);
    AddHeader(*m, 7, 45, CKTRect(262, 38, 500, 500));
    m->AddColor24(0x00FF00);
    for (int v : {256, 1000, 1000, 500, 100000})
        m->AddInt32(v);
    return m;
}

// 15,000 plain rectangles, each over the whole window, in one message.
inline std::unique_ptr<CKTMSG> ScreenRects(int w, int h)
{
    enum { kRects = 15000 };
    std::unique_ptr<CKTMSG> m(new CKTMSG(kRects - 1, 20114, 64));
    for (int i = 0; i < kRects; ++i) {
        m->AddInt32(0);
        AddHeader(*m, 1000 + i, 1, CKTRect(0, 0, w, h));
        m->AddColor24(0x0000FF + i);
        m->AddColor24(0x0000FF + i);
        m->AddByte(0);
    }
    return m;
}
