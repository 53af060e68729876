#include "DemoInterface.h"

#include "TestController.h"

namespace {

const int kRectType = 1;
const int kDemoCounterId = 24;
const int kButtonId = 13;
const int kLightsTileId = 12;
// Message ids: the viewer's pointer report and layout size; the controller's surface
// properties and removal.
const int kViewStateMsg = 20185;
const int kSessionStartMsg = 20000, kPointerMsg = 20204, kLayoutSizeMsg = 20200, kPropertiesMsg = 20117, kRemoveMsg = 20115;
const int kTextType = 6;
const uint32_t kClickable = 0x400;
const int kCentred = 0x2 | 0x10; // horizontally and vertically

void PutHeader(std::vector<uint8_t>& out, int id, int type, int x, int y, int w, int h, int children)
{
    uint32_t flags = uint32_t(type) | (uint32_t(children & 0x3ff) << 8) | (255u << 20) | 0x10000000u;
    CTestController::PutInt32(out, id);
    CTestController::PutInt32(out, static_cast<int32_t>(flags));
    for (int layout = 0; layout < 2; layout++) {
        CTestController::PutInt32(out, x);
        CTestController::PutInt32(out, y);
        CTestController::PutInt32(out, w);
        CTestController::PutInt32(out, h);
    }
}

void PutColour(std::vector<uint8_t>& out, int colour)
{
    out.push_back(static_cast<uint8_t>(colour));
    out.push_back(static_cast<uint8_t>(colour >> 8));
    out.push_back(static_cast<uint8_t>(colour >> 16));
}

// A string's bytes are padded by their own count, wherever in the payload they start.
void PutString(std::vector<uint8_t>& out, const std::string& text)
{
    CTestController::PutInt32(out, static_cast<int32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    for (size_t i = text.size(); i % 4; i++)
        out.push_back(0);
}

void PutText(std::vector<uint8_t>& out, const DemoText& t)
{
    PutHeader(out, t.id, kTextType, t.x, t.y, t.width, t.height, 0);
    CTestController::PutInt32(out, 0); // style
    PutString(out, t.text);
    PutColour(out, t.colour);
    out.push_back(static_cast<uint8_t>(t.size));
    out.push_back(static_cast<uint8_t>(kCentred));
    out.push_back(0); // wrap mode: one line
    out.push_back(1); // line limit
}

int32_t IntAt(const std::vector<uint8_t>& p, size_t at)
{
    if (p.size() < at + 4)
        return 0;
    return static_cast<int32_t>(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<uint32_t>(p[at + 3]) << 24);
}

void PutRect(std::vector<uint8_t>& out, const DemoTile& t, int children)
{
    PutHeader(out, t.id, kRectType, t.x, t.y, t.width, t.height, children);
    CTestController::PutInt32(out, static_cast<int32_t>(t.clickable ? kClickable : 0));
    PutColour(out, t.colour);
    PutColour(out, t.colour);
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

std::string DemoPressText(int presses)
{
    return presses == 1 ? "Pressed once" : "Pressed " + std::to_string(presses) + " times";
}

std::vector<DemoText> DemoTexts(int width, int height, int presses)
{
    std::vector<DemoTile> tiles = DemoTiles(width, height);
    const DemoTile& bar = tiles[1];
    std::vector<DemoText> texts;
    // The title fills the middle half of the bar, clear of its left and right ends.
    texts.push_back({20, bar.id, bar.width / 4, 0, bar.width / 2, bar.height, 0xffffff, bar.height / 2,
                     "OVIX Viewer demo"});
    // Labels sit in the lower third of their tiles so the tile's middle shows its own colour.
    const char* labels[3] = {"Lights", "Press here", "Climate"};
    for (int i = 0; i < 3; i++) {
        const DemoTile& t = tiles[2 + i];
        texts.push_back({21 + i, t.id, 0, t.height * 2 / 3, t.width, t.height / 3, 0xffffff, t.height / 7,
                         labels[i]});
    }
    // The counter, centred under the middle tile.
    const DemoTile& button = tiles[3];
    int top = button.y + button.height + height / 18;
    texts.push_back({kDemoCounterId, tiles[0].id, button.x - button.width / 2, top, 2 * button.width, height / 12,
                     0xffffff, height / 24, DemoPressText(presses)});
    return texts;
}

std::vector<std::vector<uint8_t>> DemoInterface(int width, int height, int presses, const CDemoPlan& plan)
{
    std::vector<DemoTile> tiles = DemoTiles(width, height);
    std::vector<DemoText> texts = DemoTexts(width, height, presses);
    // One creation message: the background under the main window, the others inside it,
    // each text inside its tile.
    std::vector<uint8_t> payload;
    CTestController::PutInt32(payload, 0); // parent: the main window
    int onBackground = 0;
    for (const DemoText& t : texts)
        onBackground += t.tile == tiles[0].id;
    PutRect(payload, tiles[0], static_cast<int>(tiles.size()) - 1 + onBackground);
    for (const DemoText& t : texts)
        if (t.tile == tiles[0].id)
            PutText(payload, t);
    for (size_t i = 1; i < tiles.size(); i++) {
        int children = 0;
        for (const DemoText& t : texts)
            children += t.tile == tiles[i].id;
        const bool lights = tiles[i].id == kLightsTileId;
        PutRect(payload, tiles[i], children + (lights ? 1 : 0));
        for (const DemoText& t : texts)
            if (t.tile == tiles[i].id)
                PutText(payload, t);
        if (lights)
            plan.PutView(payload, tiles[i].width, tiles[i].height);
    }
    return {CTestController::Build(0, 20114, payload), plan.Intro()};
}

std::vector<std::vector<uint8_t>> CDemoScreen::Answer(int msgId, const std::vector<uint8_t>& payload)
{
    std::vector<std::vector<uint8_t>> out;
    if (msgId == kViewStateMsg)
        return m_plan.Answer(msgId, payload);
    if (msgId == kSessionStartMsg) {
        // A new session starts from the first screen.
        *this = CDemoScreen();
        return Screen();
    }
    if (msgId == kPointerMsg && payload.size() >= 12 && IntAt(payload, 4) == kButtonId) {
        bool down = IntAt(payload, 8) != 0;
        if (down == m_down)
            return out;
        m_down = down;
        if (down)
            m_presses++;
        // One properties message, two records: the tile's colours, then the counter's text.
        std::vector<uint8_t> update;
        CTestController::PutInt32(update, kButtonId);
        int colour = down ? kDemoPressedColour : DemoTiles(m_width, m_height)[3].colour;
        PutColour(update, colour);
        PutColour(update, colour);
        update.push_back(0); // corner radius
        const DemoText counter = DemoTexts(m_width, m_height, m_presses).back();
        CTestController::PutInt32(update, counter.id);
        PutString(update, counter.text);
        PutColour(update, counter.colour);
        update.push_back(static_cast<uint8_t>(counter.size));
        update.push_back(static_cast<uint8_t>(kCentred));
        update.push_back(0);
        update.push_back(1);
        out.push_back(CTestController::Build(1, kPropertiesMsg, update)); // sink id: records - 1
    } else if (msgId == kLayoutSizeMsg && payload.size() >= 12 && IntAt(payload, 0) == 0) {
        int width = IntAt(payload, 4), height = IntAt(payload, 8);
        if (width < 64 || height < 64 || width > 8192 || height > 8192 ||
            (width == m_width && height == m_height))
            return out;
        m_width = width;
        m_height = height;
        // The old screen goes with its background; the new one is made for the new size.
        std::vector<uint8_t> remove;
        CTestController::PutInt32(remove, 0);
        CTestController::PutInt32(remove, DemoTiles(width, height)[0].id);
        out.push_back(CTestController::Build(0, kRemoveMsg, remove));
        for (std::vector<uint8_t>& m : Screen())
            out.push_back(std::move(m));
    }
    return out;
}
