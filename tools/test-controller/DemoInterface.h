// A small interface for demos and desktop tests: the messages a controller sends after login
// to build a screen of coloured tiles, the middle one clickable, with a title and tile labels.
#pragma once

#include "DemoPlan.h"

#include <cstdint>
#include <string>
#include <vector>

struct DemoTile {
    int id, x, y, width, height, colour; // colour as sent: 0xBBGGRR
    bool clickable;
};

// A text inside a tile, its rectangle relative to that tile.
struct DemoText {
    int id, tile, x, y, width, height, colour, size;
    std::string text;
};

// The tiles of the demo screen for a layout of width x height, background first.
std::vector<DemoTile> DemoTiles(int width, int height);
// The title (on the top bar), one label low on each of the three tiles and, on the
// background below the tiles, the count of presses on the clickable tile.
std::vector<DemoText> DemoTexts(int width, int height, int presses = 0);
std::string DemoPressText(int presses);
// Wire-form messages that create them, with the floor plan in the "Lights" tile.
std::vector<std::vector<uint8_t>> DemoInterface(int width, int height, int presses = 0,
                                                const CDemoPlan& plan = CDemoPlan());

// The clickable tile's colour while it is held down.
const int kDemoPressedColour = 0x00e0ff; // 0xBBGGRR: amber

// The demo as a controller runs it: a press on the clickable tile shows it pressed (20117)
// and counts on the counter text; a new layout size (20200) lays the screen out again.
class CDemoScreen {
public:
    CDemoScreen(int width = 1024, int height = 576) : m_width(width), m_height(height) {}
    // Messages to send for one the viewer sent (none for most).
    std::vector<std::vector<uint8_t>> Answer(int msgId, const std::vector<uint8_t>& payload);
    std::vector<std::vector<uint8_t>> Screen() const { return DemoInterface(m_width, m_height, m_presses, m_plan); }

private:
    int m_width, m_height;
    int m_presses = 0;
    bool m_down = false;
    CDemoPlan m_plan;
};
