// The demo's floor plan: a small flat of three rooms, drawn tilted in the "Lights" tile. A tap
// on a room turns its light on or off, as a controller would answer it.
#pragma once

#include "DemoRecords.h"

#include <cstdint>
#include <vector>

// The plan view's id and its rectangle inside the "Lights" tile (tile-relative).
const int kDemoPlanViewId = 30;
using DemoPlanRect = DemoRect;
DemoPlanRect DemoPlanViewRect(int tileWidth, int tileHeight);

// Room floor colours as sent (0xBBGGRR), light off and on.
const int kDemoRoomOff = 0x705848;
const int kDemoRoomOn = 0x60d0ff;
const int kDemoRoomCount = 3;

class CDemoPlan {
public:
    // The plan view's creation record (with its room labels as children), appended to a
    // creation payload; the number of records it adds under its parent is 1.
    void PutView(std::vector<uint8_t>& out, int tileWidth, int tileHeight) const;
    // Sent after the screen: turns and tilts the plan into view.
    std::vector<uint8_t> Intro() const;
    // The answer to a message of the viewer: a room tapped (20185 code 4, press) toggles its
    // light; none for anything else.
    std::vector<std::vector<uint8_t>> Answer(int msgId, const std::vector<uint8_t>& payload);
    bool Lit(int room) const { return room >= 0 && room < kDemoRoomCount && m_lit[room]; }

private:
    bool m_lit[kDemoRoomCount] = {false, false, false};
};
