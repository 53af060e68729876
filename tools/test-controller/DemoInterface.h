// A small interface for demos and desktop tests: the messages a controller sends after login
// to build a screen of coloured tiles, the middle one clickable.
#pragma once

#include <cstdint>
#include <vector>

struct DemoTile {
    int id, x, y, width, height, colour; // colour as sent: 0xBBGGRR
    bool clickable;
};

// The tiles of the demo screen for a layout of width x height, background first.
std::vector<DemoTile> DemoTiles(int width, int height);
// Wire-form messages that create them.
std::vector<std::vector<uint8_t>> DemoInterface(int width, int height);
