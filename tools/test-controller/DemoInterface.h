// A small interface for demos and desktop tests: the messages a controller sends after login
// to build a screen of coloured tiles, the middle one clickable, with a title and tile labels.
#pragma once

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
// The title (on the top bar) and one label low on each of the three tiles.
std::vector<DemoText> DemoTexts(int width, int height);
// Wire-form messages that create them.
std::vector<std::vector<uint8_t>> DemoInterface(int width, int height);
