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

// A plain rectangle record of a 20114 (parent, header, colours, no radius).
inline void AddPlainRect(CKTMSG& m, int id, const CKTRect& r, int colour)
{
    m.AddInt32(0);
    AddHeader(m, id, 1, r);
    m.AddColor24(colour);
    m.AddColor24(colour);
    m.AddByte(0);
}

// A busy arc (type 15) of side `side` at (x, y); it turns by default.
inline void AddBusyArc(CKTMSG& m, int id, int x, int y, int side)
{
    m.AddInt32(0);
    AddHeader(m, id, 15, CKTRect(x, y, side, side));
}

// One local image over the window whose content is a primitives list (encoding 7) of 20,000
// window-sized fill rectangles, and a 60 x 60 busy arc so that frames keep coming.
inline std::vector<std::unique_ptr<CKTMSG>> ScreenPrimitives(int w, int h)
{
    enum { kRects = 20000, kImage = 20 };
    std::vector<std::unique_ptr<CKTMSG>> out;
    std::unique_ptr<CKTMSG> create(new CKTMSG(1, 20114, 64));
    create->AddInt32(0);
    AddHeader(*create, kImage, 3, CKTRect(0, 0, w, h));
    create->AddInt32(0);  // no source
    create->AddByte(0);
    AddBusyArc(*create, 21, 10, 10, 60);
    out.push_back(std::move(create));
    CKTMSG list(0, 0, 64);
    list.AddInt16(0);
    list.AddInt16(0);
    list.AddInt32(1);
    list.AddInt16(1);  // fill rectangles
    list.AddColor24(0x402010);
    list.AddInt32(255);
    list.AddInt32(kRects);
    for (int i = 0; i < kRects; ++i) {
        list.AddInt16(0);
        list.AddInt16(0);
        list.AddInt16(int16_t(w));
        list.AddInt16(int16_t(h));
    }
    std::unique_ptr<CKTMSG> content(new CKTMSG(0, 20125, 64));
    content->AddInt32(kImage);
    content->AddInt32(7);
    content->AddInt32(int(list.GetLength()));
    content->AddBytes(list.GetPayload(), int(list.GetLength()));
    for (int i = list.GetLength(); i % 4; ++i)
        content->AddByte(0);
    out.push_back(std::move(content));
    return out;
}

// 64 busy arcs of 4000 x 4000, no properties.
inline std::unique_ptr<CKTMSG> LargeBusyArcs()
{
    enum { kArcs = 64 };
    std::unique_ptr<CKTMSG> m(new CKTMSG(kArcs - 1, 20114, 64));
    for (int i = 0; i < kArcs; ++i)
        AddBusyArc(*m, 2000 + i, 0, 0, 4000);
    return m;
}

// 40 opaque window-sized rectangles and one 60 x 60 busy arc over them.
inline std::unique_ptr<CKTMSG> OpaqueRectsAndArc(int w, int h)
{
    enum { kRects = 40 };
    std::unique_ptr<CKTMSG> m(new CKTMSG(kRects, 20114, 64));
    for (int i = 0; i < kRects; ++i)
        AddPlainRect(*m, 3000 + i, CKTRect(0, 0, w, h), 0x101010 + i);
    AddBusyArc(*m, 3100, 10, 10, 60);
    return m;
}
