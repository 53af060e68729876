// The demo the test controller serves: a frame (top bar with the title, tabs at the bottom)
// around one page at a time. The home page has coloured tiles, the middle one clickable, with
// tile labels and the floor plan; the other pages are in DemoPages.h. Tests use the same
// layouts to know where to look and press.
#pragma once

#include "DemoPages.h"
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
// Wire-form messages that create the frame and the home page, with the floor plan in the
// "Lights" tile.
std::vector<std::vector<uint8_t>> DemoInterface(int width, int height, int presses = 0,
                                                const CDemoPlan& plan = CDemoPlan());

// The clickable tile's colour while it is held down.
const int kDemoPressedColour = 0x00e0ff; // 0xBBGGRR: amber

// The demo as a controller runs it: a session starts with the images and sounds and the home
// page; a tab opens its page; a press on the clickable tile shows it pressed (20117) and
// counts on the counter text; the pages answer their own reports; a new layout size (20200)
// lays the screen out again.
class CDemoScreen {
public:
    CDemoScreen(int width = 1024, int height = 576, const DemoOptions& options = DemoOptions())
        : m_width(width), m_height(height), m_options(options)
    {
    }
    // Messages to send for one the viewer sent (none for most).
    std::vector<std::vector<uint8_t>> Answer(int msgId, const std::vector<uint8_t>& payload);
    // The whole screen for the current size and page.
    std::vector<std::vector<uint8_t>> Screen();
    const DemoState& State() const { return m_state; }

private:
    std::vector<std::vector<uint8_t>> OpenPage(int page);
    std::vector<std::vector<uint8_t>> PageMessages();

    int m_width, m_height;
    DemoOptions m_options;
    DemoState m_state;
    bool m_down = false;
    CDemoPlan m_plan;
    std::vector<int> m_pageIds; // the current page's surfaces under the background
};
