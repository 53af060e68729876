// The pieces the demo screens are made of, in the controller's wire form: creation records,
// property records of the widget classes the demo uses, and the messages that carry them.
// Written with the test controller's own framing, not the viewer's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using DemoBytes = std::vector<uint8_t>;

struct DemoRect {
    int x, y, width, height;
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
};

namespace demo {

// Surface types of the creation records the demo sends.
enum SurfType {
    kPlain = 0,
    kRect = 1,
    kLocalImage = 3,
    kButton = 4,
    kScroll = 5,
    kText = 6,
    kToolBarButton = 8,
    kButtonBar = 12,
    kButtonBarButton = 13,
    kScrollBar = 14,
    kBusyRing = 15,
    kDrawing = 17,
    kBusyRingSet = 18,
    kCamera = 19,
    kColourBox = 22,
    kScreenPanel = 25,
    kVideoPanel = 28,
    kArc = 29,
    kCarousel = 30,
    kGradedRing = 44,
    kGrowingRings = 45,
    kSpinner = 46,
    kLiveBackground = 49,
};

// Style bits the demo gives its surfaces.
const uint32_t kClickable = 0x400;
const uint32_t kStencilClip = 0x2000;
const uint32_t kButtonStateShown = 0x2; // a button's state look shown from the start
const uint32_t kButtonToggle = 0x80000;
const uint32_t kButtonReportPress = 0x800000;
const uint32_t kButtonReportRelease = 0x1000000;
const uint32_t kScrollVerticalBar = 0x10000;
const uint32_t kScrollPaging = 0x4000000;
const uint32_t kSticky = 0x80000000u;

// Text flags: centred horizontally and vertically.
const int kCentred = 0x2 | 0x10;

void PutInt32(DemoBytes& out, int32_t v);
void PutInt16(DemoBytes& out, int v);
void PutByte(DemoBytes& out, int v);
// A colour as sent (0xBBGGRR): three bytes r, g, b.
void PutColour(DemoBytes& out, int colour);
// An 8-bit string, padded by its own length.
void PutString(DemoBytes& out, const std::string& text);
// A string of 16-bit units (the wide form), for text that is not ASCII.
void PutWideString(DemoBytes& out, const std::u16string& text);

// id, flags (type, children, alpha, 32-bit rectangles), the same rectangle for both layouts,
// then the style word; the class's properties follow.
void PutRecordHeader(DemoBytes& out, int id, int type, const DemoRect& r, int children, uint32_t style = 0,
                     int alpha = 255);
// The same with more version bits (flags bits 29-31) beside the 32-bit rectangles' bit.
void PutRecordHeaderVersion(DemoBytes& out, int id, int type, const DemoRect& r, int children, uint32_t style,
                            uint32_t version);
// The properties of a rectangle surface (type 1).
void PutRectProps(DemoBytes& out, int colour, int radius = 0);
// The properties of a text surface (type 6).
void PutTextProps(DemoBytes& out, const std::string& text, int colour, int size, int flags = kCentred);
// A whole text record without children.
void PutText(DemoBytes& out, int id, const DemoRect& r, const std::string& text, int colour, int size,
             int flags = kCentred);
// A whole rectangle record with the given number of child records after it.
void PutRect(DemoBytes& out, int id, const DemoRect& r, int colour, int children = 0, uint32_t style = 0,
             int radius = 0);

// One look of a toolbar button: fill from top to bottom, frame edges.
struct ToolBarLook {
    int fillTop, fillBottom, edgeTop, edgeBottom;
};
// The properties of a toolbar button (type 8): normal, highlighted and pressed looks.
void PutToolBarProps(DemoBytes& out, const ToolBarLook& normal, const ToolBarLook& highlighted,
                     const ToolBarLook& pressed);

// Messages. Per-record messages carry the number of records minus one in the sink id.
DemoBytes Message(int msgId, const DemoBytes& payload, int records = 1);
// 20114: the records (each with its parent id in front) appended under their parents.
DemoBytes CreateMessage(const DemoBytes& records, int count);
// The same records linked before the parent's first child: under what the parent holds.
DemoBytes CreateFirstMessage(const DemoBytes& records, int count);
// 20115: one record (parent, child) for each child.
DemoBytes RemoveMessage(int parent, const std::vector<int>& children);
// 20117 of one surface: its id, then its class's properties.
DemoBytes PropertiesMessage(int id, const DemoBytes& props);
// 20120: SetProperty (code, value, time) on a surface.
struct Property {
    int id, code, value, timeMs;
};
DemoBytes SetPropertyMessage(const std::vector<Property>& properties);
// 20110: a PNG image for the graphic store, with end caps (x, y) when capX >= 0.
DemoBytes ImageMessage(int id, const DemoBytes& png, int capX = -1, int capY = 0);

// A PNG of width x height from pixels 0xAABBGGRR, rows from the top.
DemoBytes EncodePng(int width, int height, const std::vector<uint32_t>& rgba);
// A PNG of width x height, each pixel 0xAABBGGRR as pixel(x, y) gives it.
template <typename F>
DemoBytes Png(int width, int height, F pixel)
{
    std::vector<uint32_t> rgba(size_t(width) * size_t(height));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            rgba[size_t(y) * size_t(width) + size_t(x)] = pixel(x, y);
    return EncodePng(width, height, rgba);
}
// A canonical 16-bit mono PCM WAV image (44-byte header) of the samples at the rate.
DemoBytes Wav(const std::vector<int16_t>& samples, int rate);

// A little-endian int32 of a payload; 0 past its end.
int32_t IntAt(const DemoBytes& payload, size_t index);

} // namespace demo
