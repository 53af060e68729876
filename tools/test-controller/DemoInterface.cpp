#include "DemoInterface.h"

#include "DemoRecords.h"
#include "TestController.h"

using namespace demo;

namespace {

const int kDemoCounterId = 24;
const int kButtonId = 13;
const int kLightsTileId = 12;
const int kBarId = 11;
// Message ids: the viewer's pointer report, button report, view state and layout size.
const int kViewStateMsg = 20185, kButtonMsg = 20201, kPropertiesMsg = 20117;
const int kSessionStartMsg = 20000, kPointerMsg = 20204, kLayoutSizeMsg = 20200;
// A button's state level (the highlighted look of a tab).
const int kStateLevel = 2;

void PutTile(DemoBytes& out, const DemoTile& t, int children, uint32_t style = 0)
{
    PutRect(out, t.id, {t.x, t.y, t.width, t.height}, t.colour, children, style | (t.clickable ? kClickable : 0));
}

void PutDemoText(DemoBytes& out, const DemoText& t)
{
    PutText(out, t.id, {t.x, t.y, t.width, t.height}, t.text, t.colour, t.size);
}

// The background with the top bar and its title, and the tabs; with under, below what the
// main window already shows (an open text entry).
DemoBytes FrameMessage(int width, int height, int page, bool under = false)
{
    const std::vector<DemoTile> tiles = DemoTiles(width, height);
    const DemoText title = DemoTexts(width, height)[0];
    DemoBytes out;
    PutInt32(out, 0); // parent: the main window
    PutTile(out, tiles[0], 1 + kDemoPageCount);
    PutTile(out, tiles[1], 1);
    PutDemoText(out, title);
    PutDemoTabs(out, width, height, page);
    return under ? CreateFirstMessage(out, 1) : CreateMessage(out, 1);
}

// The tiles, their labels and the plan, and the counter, each under the background.
int PutHomePage(DemoBytes& out, int width, int height, int presses, const CDemoPlan& plan, std::vector<int>* ids)
{
    const std::vector<DemoTile> tiles = DemoTiles(width, height);
    const std::vector<DemoText> texts = DemoTexts(width, height, presses);
    int count = 0;
    for (size_t i = 2; i < tiles.size(); i++) {
        int children = 0;
        for (const DemoText& t : texts)
            children += t.tile == tiles[i].id;
        const bool lights = tiles[i].id == kLightsTileId;
        PutInt32(out, tiles[0].id);
        // The plan is clipped to its tile, so that no drag or tilt carries it over the others.
        PutTile(out, tiles[i], children + (lights ? 1 : 0), lights ? kStencilClip : 0);
        for (const DemoText& t : texts)
            if (t.tile == tiles[i].id)
                PutDemoText(out, t);
        if (lights)
            plan.PutView(out, tiles[i].width, tiles[i].height);
        ids->push_back(tiles[i].id);
        count++;
    }
    for (const DemoText& t : texts)
        if (t.tile == tiles[0].id) {
            PutInt32(out, tiles[0].id);
            PutDemoText(out, t);
            ids->push_back(t.id);
            count++;
        }
    return count;
}

} // namespace

std::vector<DemoTile> DemoTiles(int width, int height)
{
    int tw = width * 15 / 64, th = height * 5 / 18, gap = (width - 3 * tw) / 4, y = (height - th) / 2;
    return {
        {kDemoBackgroundId, 0, 0, width, height, 0x303030, false},
        {kBarId, 0, 0, width, height / 9, 0x606060, false},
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
    DemoBytes page;
    std::vector<int> ids;
    const int count = PutHomePage(page, width, height, presses, plan, &ids);
    return {FrameMessage(width, height, kDemoHome), CreateMessage(page, count), plan.Intro()};
}

std::vector<std::vector<uint8_t>> CDemoScreen::PageMessages()
{
    DemoBytes page;
    m_pageIds.clear();
    int count;
    if (m_state.page == kDemoHome)
        count = PutHomePage(page, m_width, m_height, m_state.homePresses, m_plan, &m_pageIds);
    else
        count = PutDemoPage(page, m_state.page, m_width, m_height, m_state, m_options, &m_pageIds);
    std::vector<std::vector<uint8_t>> out = {CreateMessage(page, count)};
    if (m_state.page == kDemoHome)
        out.push_back(m_plan.Intro());
    for (DemoBytes& m : DemoPageFollowUps(m_state.page, m_state))
        out.push_back(std::move(m));
    return out;
}

std::vector<std::vector<uint8_t>> CDemoScreen::Screen()
{
    std::vector<std::vector<uint8_t>> out = {FrameMessage(m_width, m_height, m_state.page, m_state.entryOpen)};
    for (DemoBytes& m : PageMessages())
        out.push_back(std::move(m));
    return out;
}

std::vector<std::vector<uint8_t>> CDemoScreen::OpenPage(int page)
{
    std::vector<std::vector<uint8_t>> out;
    if (page == m_state.page)
        return out;
    out.push_back(RemoveMessage(kDemoBackgroundId, m_pageIds));
    out.push_back(SetPropertyMessage(
        {{DemoTabId(m_state.page), kStateLevel, 0, 150}, {DemoTabId(page), kStateLevel, 1, 150}}));
    m_state.page = page;
    m_down = false;
    for (DemoBytes& m : PageMessages())
        out.push_back(std::move(m));
    return out;
}

std::vector<std::vector<uint8_t>> CDemoScreen::Answer(int msgId, const std::vector<uint8_t>& payload)
{
    std::vector<std::vector<uint8_t>> out;
    if (msgId == kViewStateMsg && IntAt(payload, 0) == kDemoPlanViewId)
        return m_plan.Answer(msgId, payload);
    if (msgId == kSessionStartMsg) {
        // A new session starts from the first screen, laid out for the size the viewer gives.
        int width = IntAt(payload, 2), height = IntAt(payload, 3);
        if (width < 64 || height < 64 || width > 8192 || height > 8192)
            width = 1024, height = 576;
        *this = CDemoScreen(width, height, m_options);
        out = DemoResources();
        for (std::vector<uint8_t>& m : Screen())
            out.push_back(std::move(m));
        return out;
    }
    if (msgId == kButtonMsg && IntAt(payload, 0) == kDemoBackgroundId && IntAt(payload, 2) == 0) {
        for (int page = 0; page < kDemoPageCount; page++)
            if (IntAt(payload, 1) == DemoTabId(page))
                return OpenPage(page);
    }
    if (msgId == kPointerMsg && m_state.page == kDemoHome && payload.size() >= 12 && IntAt(payload, 1) == kButtonId) {
        bool down = IntAt(payload, 2) != 0;
        if (down == m_down)
            return out;
        m_down = down;
        if (down)
            m_state.homePresses++;
        // One properties message, two records: the tile's colours, then the counter's text.
        DemoBytes update;
        PutInt32(update, kButtonId);
        PutRectProps(update, down ? kDemoPressedColour : DemoTiles(m_width, m_height)[3].colour);
        const DemoText counter = DemoTexts(m_width, m_height, m_state.homePresses).back();
        PutInt32(update, counter.id);
        PutTextProps(update, counter.text, counter.colour, counter.size);
        out.push_back(Message(kPropertiesMsg, update, 2));
        if (down)
            out.push_back(DemoClickRequest());
    } else if (msgId == kLayoutSizeMsg && payload.size() >= 12 && IntAt(payload, 0) == 0) {
        int width = IntAt(payload, 1), height = IntAt(payload, 2);
        if (width < 64 || height < 64 || width > 8192 || height > 8192 ||
            (width == m_width && height == m_height))
            return out;
        m_width = width;
        m_height = height;
        m_down = false;
        // The old screen goes with its background; the new one is made for the new size.
        out.push_back(RemoveMessage(0, {kDemoBackgroundId}));
        for (std::vector<uint8_t>& m : Screen())
            out.push_back(std::move(m));
    } else {
        out = AnswerDemoPage(msgId, payload, m_width, m_height, m_state, m_options);
    }
    return out;
}
