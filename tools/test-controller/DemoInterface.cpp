#include "DemoInterface.h"

#include "TestController.h"

namespace {

const int kRectType = 1;
const uint32_t kClickable = 0x400;

void PutRecord(std::vector<uint8_t>& out, const DemoTile& t, int children)
{
    uint32_t flags = uint32_t(kRectType) | (uint32_t(children & 0x3ff) << 8) | (255u << 20) | 0x10000000u;
    CTestController::PutInt32(out, t.id);
    CTestController::PutInt32(out, static_cast<int32_t>(flags));
    for (int layout = 0; layout < 2; layout++) {
        CTestController::PutInt32(out, t.x);
        CTestController::PutInt32(out, t.y);
        CTestController::PutInt32(out, t.width);
        CTestController::PutInt32(out, t.height);
    }
    CTestController::PutInt32(out, static_cast<int32_t>(t.clickable ? kClickable : 0));
    for (int i = 0; i < 2; i++) {
        out.push_back(static_cast<uint8_t>(t.colour));
        out.push_back(static_cast<uint8_t>(t.colour >> 8));
        out.push_back(static_cast<uint8_t>(t.colour >> 16));
    }
    out.push_back(0); // corner radius
}

} // namespace

std::vector<DemoTile> DemoTiles(int width, int height)
{
    int tw = width * 15 / 64, th = height * 5 / 18, gap = (width - 3 * tw) / 4, y = (height - th) / 2;
    return {
        {10, 0, 0, width, height, 0x303030, false},
        {11, 0, 0, width, height / 9, 0x606060, false},
        {12, gap, y, tw, th, 0x808080, false},
        {13, 2 * gap + tw, y, tw, th, 0x00b000, true},
        {14, 3 * gap + 2 * tw, y, tw, th, 0xb000b0, false},
    };
}

std::vector<std::vector<uint8_t>> DemoInterface(int width, int height)
{
    std::vector<DemoTile> tiles = DemoTiles(width, height);
    // One creation message: the background under the main window, the others inside it.
    std::vector<uint8_t> payload;
    CTestController::PutInt32(payload, 0); // parent: the main window
    PutRecord(payload, tiles[0], static_cast<int>(tiles.size()) - 1);
    for (size_t i = 1; i < tiles.size(); i++)
        PutRecord(payload, tiles[i], 0);
    return {CTestController::Build(0, 20114, payload)};
}
