/*
 * Builds the binary messages for the demo's pages other than home and answers the viewer's reports
 * about them, keeping what the user did in a DemoState. The images and sounds of DemoResources go
 * out first; PutDemoPage then writes a page's records, and DemoPageFollowUps gives the messages
 * that need those surfaces to exist. AnswerDemoPage changes the state and returns small updates
 * rather than a new page. The LayOut functions derive their rectangles from the layout size alone,
 * so records, answers and the probes of DemoPageLayout agree, and a page rebuilt at another size
 * is restored from the state.
 */
#include "DemoPages.h"

#include "TestController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace demo;

namespace {

// Message ids of the viewer's reports and of the controller's requests used here.
const int kButtonMsg = 20201, kPointerMsg = 20204, kScrollPositionMsg = 20202, kBarPositionMsg = 20207,
          kViewStateMsg = 20185, kTextEntryDoneMsg = 20208, kStrokeMsg = 20216, kVideoSizeMsg = 20221,
          kStreamingMsg = 20217,
          kTextEntryMsg = 20132, kContentMsg = 20125, kClickSoundMsg = 20128, kClipMsg = 20159, kPlayClipMsg = 20160;
// SetProperty codes: a button's state level, a scroll container's report acknowledgement, a
// camera's enabled flag, a drawing's clearing, an arc's sweep.
const int kStateLevel = 2, kAckPosition = 0x100000, kEnabled = 0x20000, kClearDrawing = 0x10000,
          kArcSweep = 0x2000000, kBusyStep = 0x10000;
const int kSpinnerReport = 11;
// Panels draw at their own alpha, not at the screen-space shaders' shared one.
const uint32_t kPanelOpaque = 0x10000;
// A button that plays no click sound (the chime is its sound).
const uint32_t kButtonSilent = 0x10000000;
// Sent with the text entry request and compared when the entry is done, so that an answer to some
// other entry is not taken for this one.
const int kTextEntryTag = 77;
// DemoResources fills both slots at session start; the play requests name a slot and carry no
// sound themselves.
const int kChimeSlot = 0, kClickSlot = 1, kClickVolume = 80;
// Scroll containers' version bit: their offsets follow the scroll bars in the record.
const uint32_t kScrollOffsetsVersion = 2;
// Local image content: a PNG.
const int kEncodingPng = 5;
// Stream profile: H.264, interleaved in the RTSP connection, any payload type.
const int kCodecH264 = 2, kInterleaved = 1;

// Graphic-store ids of the demo's images.
const int kImageUp = 9001, kImageDown = 9002, kBarUp = 9010, kBarDown = 9011, kBarState = 9012, kThumb = 9020,
          kPanelImage = 9030, kCloseUp = 9040, kCloseDown = 9041, kCloseIcon = 9042;

// Colours (0xBBGGRR).
const int kWhite = 0xffffff;
const int kImageUpColour = 0xc06020, kImageDownColour = 0xffb070;
const int kBarUpColour = 0x808080, kBarDownColour = 0x00c0ff, kBarStateColour = 0xd08030;
const int kPanelColour = 0x909040, kThumbColour = 0xe0e0e0;
const int kCloseUpColour = 0x3030b0, kCloseDownColour = 0x6060f0;
const int kPlainColour = 0x2a7a4a, kToggleOnColour = 0x20a0e0, kPressedColour = 0x00e0ff;
const int kHeaderColour = 0x302090, kRowColours[2] = {0x6a4a2a, 0x7a5a3a}, kPickedColour = 0x00a0e0;
const int kPagerColours[3] = {0x803020, 0x208030, 0x302080};
// The carousel uses the seven colours and the scrolled column the first six, so kStripes may not
// exceed this array's size.
const int kCardColours[7] = {0x2040c0, 0x20a0c0, 0x20c060, 0xa0a020, 0xc06020, 0xc02080, 0x6020c0};
const int kDrawingColour = 0x502810, kInkColour = 0x40e0ff;
const int kSpinnerItemColour = 0x604830;
const int kArcColour = 0x30d0ff;
const int kSegmentColours[3] = {0x40c040, 0x20d0e0, 0x3030e0};
const int kCornerColours[4] = {0xff4040, 0x40ff40, 0x4040ff, 0xffffff};
const int kPictureColour = 0x804020, kPictureDiscColour = 0x30c0f0;

const ToolBarLook kTabNormal = {0x505050, 0x505050, 0x909090, 0x202020};
const ToolBarLook kTabHighlighted = {0xa06020, 0xa06020, 0xd09050, 0x503010};
const ToolBarLook kTabPressed = {0x00c0ff, 0x00c0ff, 0x80e0ff, 0x006080};
const ToolBarLook kPlainNormal = {kPlainColour, kPlainColour, 0x60b080, 0x103020};
const ToolBarLook kPlainHighlighted = {kToggleOnColour, kToggleOnColour, 0x80d0ff, 0x104060};
const ToolBarLook kPlainPressed = {kPressedColour, kPressedColour, 0x80f0ff, 0x006080};

// Indexed by page number, so the order must match the kDemo page constants; the tabs take their
// labels from here too.
const char* const kPageNames[kDemoPageCount] = {"Home", "Buttons", "Lists", "Text", "Gauges", "Camera", "Sound"};
const char* const kLevels[3] = {"Low", "Mid", "High"};

// Surface ids, page by page.
const int kTabBase = 40;
// Labels take the id after their owner's, so bases with labelled children advance by two: segments
// use 211 to 216 and stripes 224 to 235, just below the scroll bar's 236.
const int kPlainId = 200, kToggleId = 202, kImageButtonId = 204, kButtonBarId = 210, kSegmentBase = 211,
          kPanelId = 220, kViewportId = 222, kScrollContentId = 223, kStripeBase = 224, kScrollBarId = 236,
          kButtonsStatusId = 240;
// The 55 list children use 310 to 364 and their texts 370 to 424, so more rows would soon run into
// the next range. AnswerDemoPage relies on the child range being contiguous to turn an id back
// into a row.
const int kListId = 300, kListChildBase = 310, kListTextBase = 370, kPagerId = 430, kPagerPageBase = 431,
          kCarouselId = 440, kCardBase = 441, kListsStatusId = 460;
const int kTypeButtonId = 600, kTypedTextId = 602, kDrawingBackId = 610, kDrawingId = 611, kClearButtonId = 612,
          kTextStatusId = 620;
// The ten spinner items and their digits fill 703 to 722.
const int kGaugeBackId = 700, kLiveBackgroundId = 701, kSpinnerId = 702, kSpinnerItemBase = 703, kArcId = 730,
          kArcValueId = 731, kArcButtonId = 732, kRingId = 740, kBusyId = 742, kBusySetId = 743, kRingsId = 744,
          kColourBoxId = 745, kGaugesStatusId = 790;
const int kCameraId = 800, kVideoPanelId = 810, kPictureId = 820, kPauseButtonId = 830,
          kCameraStatusId = 840;
const int kChimeButtonId = 900, kSoundNoteId = 902, kSoundStatusId = 910;

const double kPi = 3.14159265358979;
// kRowCount has to stay a multiple of kRowsPerHeader: the number of headers is their plain
// quotient, so 55 rows would count five headers where six are needed.
const int kRowCount = 50, kRowsPerHeader = 10, kCardCount = 7, kPagerPages = 3, kSpinnerItems = 10, kStripes = 6;

// The area between the top bar and the tabs, and a part of it in hundredths.
DemoRect Content(int w, int h) { return {w / 32, h / 9 + h / 36, w - w / 16, h - 2 * (h / 9) - h / 18}; }

// Corners are given in hundredths of c. For a 1024 x 576 layout the content area is 960 x 416 at
// (32, 80), and Part(c, 26, 0, 48, 22) gives x = 32 + 249 = 281, y = 80, 211 wide and 91 high.
DemoRect Part(const DemoRect& c, int x0, int y0, int x1, int y1)
{
    // Multiplying before dividing keeps the fraction until the end; 22 / 100 on its own would be
    // 0.
    return {c.x + c.width * x0 / 100, c.y + c.height * y0 / 100, c.width * (x1 - x0) / 100,
            c.height * (y1 - y0) / 100};
}

// A square of side s at a part's top-left corner.
DemoRect Square(const DemoRect& c, int x0, int y0, int side) { return {c.x + c.width * x0 / 100, c.y + c.height * y0 / 100, side, side}; }

// Child rectangles are relative to their parent, so a child that covers its parent starts at 0, 0.
DemoRect Inside(const DemoRect& r) { return {0, 0, r.width, r.height}; }

// 576 gives 20; layouts lower than 224 stay at the minimum of 8.
int TextSize(int h) { return std::max(8, h / 28); }

// The bottom tenth of the content area. The pages end their other parts at 86 hundredths or above,
// which leaves a gap over the status line.
DemoRect Status(int w, int h) { return Part(Content(w, h), 0, 90, 100, 100); }

std::string Times(int n) { return n == 1 ? "1 time" : std::to_string(n) + " times"; }

// Counts the top-level records of a page and their ids as they are written.
class CPage {
public:
    // Both the buffer and the id list belong to the caller and must outlive the page; ids may be
    // null when nobody needs to remove the page later.
    CPage(DemoBytes& out, std::vector<int>* ids) : m_out(out), m_ids(ids) {}
    // Starts a top-level record: its parent, the background.
    DemoBytes& Top(int id)
    {
        // After this parent id the caller must write exactly one record with its children before
        // the next Top call. The reference returned is the same buffer for the whole page, so the
        // differently named references in the page functions all append to one stream.
        PutInt32(m_out, kDemoBackgroundId);
        m_count++;
        // The ids let CDemoScreen take the page away again when another tab opens. Children are
        // not listed, since they hang under these surfaces.
        if (m_ids)
            m_ids->push_back(id);
        return m_out;
    }
    void Text(int id, const DemoRect& r, const std::string& text, int size, int colour = kWhite)
    {
        PutText(Top(id), id, r, text, colour, size);
    }
    // A toolbar button with its label as child.
    void Button(int id, const DemoRect& r, const std::string& label, int size, uint32_t style = 0,
                const ToolBarLook& normal = kPlainNormal)
    {
        PutButton(Top(id), id, r, label, size, style, normal);
    }
    // Static because the tabs use it too: they are written as children inside the frame's
    // background record, where a parent id or a count from Top would be wrong.
    static void PutButton(DemoBytes& out, int id, const DemoRect& r, const std::string& label, int size,
                          uint32_t style, const ToolBarLook& normal, const ToolBarLook& highlighted = kPlainHighlighted,
                          const ToolBarLook& pressed = kPlainPressed)
    {
        // Announces one child, the label written last. The toolbar properties have to come between
        // the header and that child.
        PutRecordHeader(out, id, kToolBarButton, r, 1, style | kButtonReportPress | kButtonReportRelease);
        PutToolBarProps(out, normal, highlighted, pressed);
        PutText(out, id + 1, Inside(r), label, kWhite, size);
    }
    // Goes into the create message as its record count, so it is read after the last record has
    // been written.
    int Count() const { return m_count; }

private:
    DemoBytes& m_out;
    std::vector<int>* m_ids;
    int m_count = 0;
};

// ---- Buttons: plain, toggle and image buttons, a button bar, a screen panel, a scroll bar.

struct ButtonsLayout {
    DemoRect plain, toggle, image, bar, panel, viewport, scrollBar;
};

// Used for the records, for the status text, for storing scroll reports and for the test probes; a
// part moved here moves in all of them.
ButtonsLayout LayOutButtons(int w, int h)
{
    const DemoRect c = Content(w, h);
    return {Part(c, 0, 0, 22, 22), Part(c, 26, 0, 48, 22), Part(c, 52, 0, 74, 22), Part(c, 0, 32, 74, 52),
            Part(c, 0, 60, 74, 84), Part(c, 80, 0, 96, 84), Part(c, 97, 0, 99, 84)};
}

// Three viewports high, so there is something to scroll: at 1024 x 576 the viewport is 349 high
// and the column 1047.
int ColumnHeight(const ButtonsLayout& l) { return l.viewport.height * 3; }

// An offset the viewer reported for content `reportedContent` high, scaled to content
// `content` high shown in `viewport` and kept within it.
int ScaledOffset(int offset, int reportedContent, int content, int viewport)
{
    // Before the first report there is no height to scale from; the content then starts at the
    // top, and the division below is avoided.
    if (reportedContent <= 0)
        return 0;
    // Offsets are zero or negative as the content moves up. A report of -300 for content 1047 high
    // becomes -600 for content 2094 high. The product is taken in 64 bits, as it could exceed an
    // int.
    const int64_t y = int64_t(offset) * content / reportedContent;
    // The lowest offset puts the content's end at the viewport's end: 349 - 1047 = -698. Content
    // shorter than its viewport would make that bound positive, so it is capped at 0, which also
    // keeps the clamp's bounds in order.
    return int(std::clamp<int64_t>(y, std::min(0, viewport - content), 0));
}

// The column's last reported offset, scaled to this layout's column and kept within it.
int ColumnOffset(const ButtonsLayout& l, const DemoState& s)
{
    return ScaledOffset(s.scrolledTo, s.scrolledContentHeight, ColumnHeight(l), l.viewport.height);
}

// The offset shown is the one the column is placed at: the report scaled to this layout.
std::string ButtonsStatus(const ButtonsLayout& l, const DemoState& s)
{
    return "Plain " + Times(s.plainPresses) + ", image " + Times(s.imagePresses) + ", toggle " +
           (s.toggleOn ? "on" : "off") + ", level " + kLevels[s.level] + ", scrolled to " +
           std::to_string(ColumnOffset(l, s));
}

void PutButtonsPage(CPage& page, int w, int h, const DemoState& s)
{
    const ButtonsLayout l = LayOutButtons(w, h);
    const int size = TextSize(h);
    page.Button(kPlainId, l.plain, "Plain", size);
    // The state goes into the record, so a toggle left on is still on after a resize or a visit to
    // another page.
    page.Button(kToggleId, l.toggle, "Toggle", size, kButtonToggle | (s.toggleOn ? kButtonStateShown : 0));
    // An image button: up, down and state images, with its label.
    DemoBytes& out = page.Top(kImageButtonId);
    PutRecordHeader(out, kImageButtonId, kButton, l.image, 1, kButtonReportPress | kButtonReportRelease);
    // Two layouts with three images apiece, in the order up, down, state. The down image also
    // serves as the state image.
    for (int layout = 0; layout < 2; layout++)
        for (int id : {kImageUp, kImageDown, kImageDown})
            PutInt32(out, id);
    PutText(out, kImageButtonId + 1, Inside(l.image), "Image", kWhite, size);
    // The bar's segments share its images, each showing its own slice.
    DemoBytes& bar = page.Top(kButtonBarId);
    PutRecordHeader(bar, kButtonBarId, kButtonBar, l.bar, 3);
    for (int layout = 0; layout < 2; layout++)
        for (int id : {kBarUp, kBarDown, kBarState})
            PutInt32(bar, id);
    // The three segments match the child count in the bar's header, and their rectangles are
    // relative to the bar. A bar 710 wide gives segments of 236, with the last 2 pixels left over.
    for (int i = 0; i < 3; i++) {
        const DemoRect seg = {i * l.bar.width / 3, 0, l.bar.width / 3, l.bar.height};
        PutRecordHeader(bar, kSegmentBase + 2 * i, kButtonBarButton, seg, 1,
                        kButtonReportPress | kButtonReportRelease | (i == s.level ? kButtonStateShown : 0));
        PutText(bar, kSegmentBase + 2 * i + 1, Inside(seg), kLevels[i], kWhite, size);
    }
    // A panel that shows its image as the screen would under it.
    DemoBytes& panel = page.Top(kPanelId);
    PutRecordHeader(panel, kPanelId, kScreenPanel, l.panel, 1, kPanelOpaque);
    PutInt32(panel, kPanelImage);
    PutText(panel, kPanelId + 1, Inside(l.panel), "Panel", kWhite, size);
    // A viewport that clips a tall column of stripes, and the scroll bar that moves it.
    DemoBytes& view = page.Top(kViewportId);
    PutRect(view, kViewportId, l.viewport, 0x202020, 1, kStencilClip);
    // The column is made where the viewer last reported it.
    const DemoRect column = {0, ColumnOffset(l, s), l.viewport.width, ColumnHeight(l)};
    PutRect(view, kScrollContentId, column, 0x202020, kStripes);
    // Tops are computed from the full height, so rounding does not add up: 1047 gives 0, 174, 349,
    // 523, 698, 872. Stripes are 174 high, and the odd pixel between two of them shows the
    // column's own colour.
    for (int i = 0; i < kStripes; i++) {
        const DemoRect stripe = {0, i * column.height / kStripes, column.width, column.height / kStripes};
        PutRect(view, kStripeBase + 2 * i, stripe, kCardColours[i], 1);
        PutText(view, kStripeBase + 2 * i + 1, Inside(stripe), std::to_string(i + 1), kWhite, size);
    }
    DemoBytes& sb = page.Top(kScrollBarId);
    PutRecordHeader(sb, kScrollBarId, kScrollBar, l.scrollBar, 0);
    PutInt32(sb, kThumb);
    PutInt32(sb, 0);
    PutByte(sb, 4); // cap
    PutByte(sb, 0);
    PutByte(sb, 1); // one target
    // The target is the column, not the viewport that clips it. AnswerDemoPage recognises the
    // bar's position reports by this same id.
    PutInt32(sb, kScrollContentId);
    page.Text(kButtonsStatusId, Status(w, h), ButtonsStatus(l, s), size);
}

// ---- Lists: a list of 50 rows under sticky headers, a pager and a carousel.

struct ListsLayout {
    DemoRect list, pager, carousel;
    int rowHeight, headerHeight;
};

ListsLayout LayOutLists(int w, int h)
{
    const DemoRect c = Content(w, h);
    return {Part(c, 0, 0, 32, 86), Part(c, 36, 0, 100, 40), Part(c, 36, 46, 100, 86), std::max(12, h / 16),
            std::max(10, h / 20)};
}

// The list's children in order: a header before every ten rows. Row r, or header k as -1 - k.
int ListChildAt(int index)
{
    // A group is a header and ten rows, eleven children. Index 0 gives -1 (header 0), 1 gives row
    // 0, 11 gives -2 (header 1) and 12 gives row 10. Negative values keep headers apart from row
    // 0.
    const int group = index / (kRowsPerHeader + 1), at = index % (kRowsPerHeader + 1);
    return at == 0 ? -1 - group : group * kRowsPerHeader + at - 1;
}

// The inverse of ListChildAt for rows: the headers of the earlier groups and of the row's own are
// added. Row 0 is at index 1, row 10 at 10 + 1 + 1 = 12.
int ListIndexOfRow(int row) { return row + row / kRowsPerHeader + 1; }

// Relative to the list's content, not to the screen, and without the scroll offset. With headers
// 28 and rows 36 high a group takes 388, so index 12 (row 10) lies at 388 + 28 = 416.
DemoRect ListChildRect(const ListsLayout& l, int index)
{
    const int group = index / (kRowsPerHeader + 1), at = index % (kRowsPerHeader + 1);
    const int top = group * (l.headerHeight + kRowsPerHeader * l.rowHeight);
    if (at == 0)
        return {0, top, l.list.width, l.headerHeight};
    return {0, top + l.headerHeight + (at - 1) * l.rowHeight, l.list.width, l.rowHeight};
}

// The picked colour wins over the stripes. Stripes follow the row number rather than the child
// index, so the headers do not disturb them.
int RowColour(int row, const DemoState& s) { return row == s.pickedRow ? kPickedColour : kRowColours[row % 2]; }

// The empty space before the first card and after the last, which lets both reach the middle. A
// carousel 614 wide with cards 166 wide gets 224 on either side.
int CarouselPad(const ListsLayout& l) { return (l.carousel.width - l.carousel.height) / 2; }

int ListContentHeight(const ListsLayout& l)
{
    // The end of the last child is the content's height: index 54 is row 49, at 4 * 388 + 28 + 9 *
    // 36 = 1904, which with its 36 makes 1940.
    const DemoRect last = ListChildRect(l, kRowCount + kRowCount / kRowsPerHeader - 1);
    return last.y + last.height;
}

// The list's last reported offset, scaled to this layout's content and kept within it.
int ListOffset(const ListsLayout& l, const DemoState& s)
{
    return ScaledOffset(s.listOffsetY, s.listContentHeight, ListContentHeight(l), l.list.height);
}

// Belongs directly after the scroll bars, and just in records whose header carries
// kScrollOffsetsVersion. The two layouts get the same offset.
void PutOffsets(DemoBytes& out, int x, int y)
{
    for (int layout = 0; layout < 2; layout++) {
        PutInt32(out, x);
        PutInt32(out, y);
    }
}

std::string ListsStatus(const DemoState& s)
{
    // Rows, pages and cards count from 0 in the state and from 1 on the screen; a negative picked
    // row means none has been chosen yet.
    return (s.pickedRow < 0 ? std::string("No row picked") : "Row " + std::to_string(s.pickedRow + 1) + " picked") +
           ", page " + std::to_string(s.pagerPage + 1) + " of 3, card " + std::to_string(s.card + 1);
}

// The eight values are read by position, so unused ones are still written as 0. A container
// without a vertical bar differs from zero in the last value alone.
void PutScrollBars(DemoBytes& out, bool vertical)
{
    // Vertical bar: 8 wide, 2 from the edge, 4 from both ends, 4-pixel caps; horizontal none.
    PutInt32(out, vertical ? (8 << 24 | 2 << 16 | 4 << 8 | 4) : 0);
    PutInt32(out, vertical ? kThumb : 0);
    PutInt32(out, vertical ? (4 << 8 | 4) : 0);
    PutInt32(out, 0);
    PutInt32(out, 0);
    PutInt32(out, 0);
    PutInt32(out, 0);
    // Horizontal position reports after every pixel moved.
    PutInt32(out, vertical ? 0 : 1);
}

void PutListsPage(CPage& page, int w, int h, const DemoState& s)
{
    const ListsLayout l = LayOutLists(w, h);
    const int size = TextSize(h);
    // Goes into the list's header and bounds the loop below; the two must agree, or the records
    // that follow would be read as the wrong things.
    const int children = kRowCount + kRowCount / kRowsPerHeader;
    DemoBytes& list = page.Top(kListId);
    // Each container is made where the viewer last reported it.
    PutRecordHeaderVersion(list, kListId, kScroll, l.list, children, kScrollVerticalBar | kStencilClip,
                           kScrollOffsetsVersion);
    // The content is as wide as the list itself, so there is nothing to scroll sideways.
    for (int layout = 0; layout < 2; layout++) {
        PutInt32(list, l.list.width);
        PutInt32(list, ListContentHeight(l));
    }
    PutScrollBars(list, true);
    PutOffsets(list, 0, ListOffset(l, s));
    for (int i = 0; i < children; i++) {
        const DemoRect r = ListChildRect(l, i);
        const int item = ListChildAt(i);
        if (item < 0) {
            // Undoes the header coding of ListChildAt: -2 gives header 1, labelled "Rows 11 to
            // 20".
            const int first = -1 - item;
            PutRect(list, kListChildBase + i, r, kHeaderColour, 1, kSticky);
            PutText(list, kListTextBase + i, Inside(r),
                    "Rows " + std::to_string(first * kRowsPerHeader + 1) + " to " +
                        std::to_string((first + 1) * kRowsPerHeader),
                    kWhite, size);
        } else {
            // Clickable, so that a press on a row is reported with this id, from which
            // AnswerDemoPage gets the row.
            PutRect(list, kListChildBase + i, r, RowColour(item, s), 1, kClickable);
            PutText(list, kListTextBase + i, Inside(r), "Row " + std::to_string(item + 1), kWhite, size);
        }
    }
    // Pages side by side; a release snaps to the nearest.
    DemoBytes& pager = page.Top(kPagerId);
    PutRecordHeaderVersion(pager, kPagerId, kScroll, l.pager, kPagerPages, kScrollPaging | kStencilClip,
                           kScrollOffsetsVersion);
    for (int layout = 0; layout < 2; layout++) {
        PutInt32(pager, l.pager.width * kPagerPages);
        PutInt32(pager, l.pager.height);
    }
    PutScrollBars(pager, false);
    // Page k shows when the content has moved left by k page widths, so a pager 614 wide on its
    // second page starts at -614.
    PutOffsets(pager, -s.pagerPage * l.pager.width, 0);
    for (int i = 0; i < kPagerPages; i++) {
        const DemoRect r = {i * l.pager.width, 0, l.pager.width, l.pager.height};
        PutRect(pager, kPagerPageBase + 2 * i, r, kPagerColours[i], 1);
        PutText(pager, kPagerPageBase + 2 * i + 1, Inside(r), "Page " + std::to_string(i + 1) + " of 3", kWhite,
                size * 3 / 2);
    }
    // Square cards in a row, the outer ones turned away and faded; the first starts centred.
    const int card = l.carousel.height, pad = CarouselPad(l);
    DemoBytes& carousel = page.Top(kCarouselId);
    PutRecordHeaderVersion(carousel, kCarouselId, kCarousel, l.carousel, kCardCount, kStencilClip,
                           kScrollOffsetsVersion);
    for (int layout = 0; layout < 2; layout++) {
        // Seven card slots and the space at both ends: 2 * 224 + 7 * 166 = 1610.
        PutInt32(carousel, 2 * pad + kCardCount * card);
        PutInt32(carousel, l.carousel.height);
    }
    PutScrollBars(carousel, false);
    // One slot to the left for each card passed. Card 2 begins at 224 + 2 * 166, and an offset of
    // -332 brings it back to 224, the centred position.
    PutOffsets(carousel, -s.card * card, 0);
    for (int layout = 0; layout < 2; layout++) {
        PutInt16(carousel, card / 2); // centre half-width
        PutInt16(carousel, card);     // ramp
        PutInt16(carousel, card / 4); // shift outwards
        PutByte(carousel, 96);        // alpha
        PutByte(carousel, 40);        // rotation
        PutInt16(carousel, 700);      // scale
        for (int i = 0; i < 8; i++)   // no edge fade
            PutByte(carousel, 0);
    }
    PutByte(carousel, 0); // lock mode
    for (int i = 0; i < 4; i++)
        PutInt32(carousel, 0);
    PutByte(carousel, 0); // dim level
    for (int i = 0; i < kCardCount; i++) {
        // A sixteenth of the slot is left free around the card: a slot of 166 holds a card of 146
        // set in by 10. The distance from card to card remains the full slot, which the offsets
        // and the answer to scroll reports count on.
        const DemoRect r = {pad + i * card + card / 16, card / 16, card - card / 8, card - card / 8};
        PutRect(carousel, kCardBase + 2 * i, r, kCardColours[i], 1, 0, card / 10);
        PutText(carousel, kCardBase + 2 * i + 1, Inside(r), std::to_string(i + 1), kWhite, size * 2);
    }
    page.Text(kListsStatusId, Status(w, h), ListsStatus(s), size);
}

// ---- Text: a text entry whose answer comes back on the screen, and a drawing surface.

struct TextLayout {
    DemoRect type, typed, drawing, clear;
};

TextLayout LayOutText(int w, int h)
{
    const DemoRect c = Content(w, h);
    return {Part(c, 0, 0, 30, 18), Part(c, 34, 0, 100, 18), Part(c, 0, 26, 70, 86), Part(c, 74, 26, 100, 42)};
}

std::string TextStatus(const DemoState& s)
{
    // The Clear button sets the count back to 0, so the hint returns with the empty drawing.
    return s.strokes == 0 ? std::string("Draw in the dark blue box")
                          : "Stroke " + std::to_string(s.strokes) + ": " + std::to_string(s.strokePoints) + " points";
}

// Shared by the page's record and by the update after an entry, so a text looks the same whether
// it has just been typed or the page was rebuilt. Both branches must write the same fields in the
// same order.
void PutTypedText(DemoBytes& out, const DemoState& s, int size)
{
    // A separate flag, because an entry finished with an empty text also counts as typed.
    if (!s.typed) {
        PutTextProps(out, "Nothing typed yet", kWhite, size);
        return;
    }
    // The typed text stays in UTF-16, which the plain string of PutTextProps cannot take, so this
    // branch writes the fields one by one.
    std::u16string text = u"You typed: " + s.typedText;
    PutWideString(out, text);
    PutColour(out, kWhite);
    PutByte(out, size);
    PutByte(out, kCentred);
    PutByte(out, 0);
    PutByte(out, 1);
}

void PutTextPage(CPage& page, int w, int h, const DemoState& s)
{
    const TextLayout l = LayOutText(w, h);
    const int size = TextSize(h);
    page.Button(kTypeButtonId, l.type, "Type a text", size);
    DemoBytes& typed = page.Top(kTypedTextId);
    PutRecordHeader(typed, kTypedTextId, kText, l.typed, 0);
    PutTypedText(typed, s, size);
    DemoBytes& back = page.Top(kDrawingBackId);
    PutRect(back, kDrawingBackId, l.drawing, kDrawingColour, 1);
    // The drawing is a child that covers the coloured box. Clearing addresses this surface, so the
    // box behind it is not touched.
    PutRecordHeader(back, kDrawingId, kDrawing, Inside(l.drawing), 0);
    PutColour(back, kInkColour);
    PutByte(back, 3); // margin
    page.Button(kClearButtonId, l.clear, "Clear", size);
    page.Text(kTextStatusId, Status(w, h), TextStatus(s), size);
}

// ---- Gauges: a spinner, arc gauges, busy indicators, a colour box over a live background.

struct GaugesLayout {
    DemoRect back, spinner, arc, arcButton, ring, busy, busySet, rings, colourBox;
};

GaugesLayout LayOutGauges(int w, int h)
{
    const DemoRect c = Content(w, h);
    // Sides come from the height alone, to keep the round gauges round: a content height of 416
    // gives 208 and 99.
    const int big = c.height * 50 / 100, small = c.height * 24 / 100;
    return {c,
            Part(c, 0, 0, 16, 86),
            Square(c, 20, 0, big),
            Part(c, 20, 58, 44, 72),
            Square(c, 48, 0, big),
            Square(c, 78, 0, small),
            Square(c, 78, 29, small),
            Square(c, 78, 58, small),
            Part(c, 48, 58, 72, 86)};
}

std::string GaugesStatus(const DemoState& s)
{
    return "Spinner on " + std::to_string(s.spinnerItem) + ", arc at " + std::to_string(s.arcPercent) + " %";
}

// Written both into the arc's child when the page is made and into its update after the button, so
// size and format match.
void PutArcValue(DemoBytes& out, const DemoState& s, int size)
{
    PutTextProps(out, std::to_string(s.arcPercent) + " %", kWhite, size * 2);
}

// Multiplies first, so that 25 gives 90 degrees and 100 the full 360, where 25 / 100 would be 0.
int ArcSweep(int percent) { return percent * 360 / 100; }

void PutGaugesPage(CPage& page, int w, int h, const DemoState& s)
{
    const GaugesLayout l = LayOutGauges(w, h);
    const int size = TextSize(h);
    // The bubbles stay inside the content area: its rectangle clips them.
    DemoBytes& back = page.Top(kGaugeBackId);
    PutRect(back, kGaugeBackId, l.back, 0x282018, 1, kStencilClip);
    PutRecordHeader(back, kLiveBackgroundId, kLiveBackground, Inside(l.back), 0);
    const char* pairs[][2] = {{"Model", "Bubbles"},     {"SpriteCount", "40"},     {"Color1", "60,120,255"},
                              {"Color2", "255,140,60"}, {"Origin1", "50,50"},       {"Origin2", "50,50"},
                              {"OriginSpread1", "45,35"}, {"OriginSpread2", "45,35"}, {"Size1", "2"},
                              {"Size2", "6"},           {"TTL1", "3000"},           {"TTL2", "7000"},
                              {"Move1", "2"},           {"Move2", "8"},             {"AlphaRampT1", "30"},
                              {"EdgeSoftness", "70"},   {"FrameDwell", "40"}};
    // Taken from the array, so a pair added to the table is counted without a change here.
    PutInt32(back, static_cast<int32_t>(sizeof(pairs) / sizeof(pairs[0])));
    for (const auto& p : pairs) {
        PutString(back, p[0]);
        PutString(back, p[1]);
    }
    // A wheel of ten digits.
    const int item = l.spinner.height / 5;
    DemoBytes& spin = page.Top(kSpinnerId);
    PutRecordHeader(spin, kSpinnerId, kSpinner, l.spinner, kSpinnerItems, kStencilClip);
    PutInt32(spin, item);
    PutInt32(spin, s.spinnerItem);
    PutInt32(spin, 0);
    for (int i = 0; i < kSpinnerItems; i++) {
        const DemoRect r = {0, i * item, l.spinner.width, item};
        PutRect(spin, kSpinnerItemBase + 2 * i, r, kSpinnerItemColour, 1, 0, 4);
        PutText(spin, kSpinnerItemBase + 2 * i + 1, Inside(r), std::to_string(i), kWhite, size * 3 / 2);
    }
    // An arc from 12 o'clock, its value in the middle.
    DemoBytes& arc = page.Top(kArcId);
    PutRecordHeader(arc, kArcId, kArc, l.arc, 1);
    PutColour(arc, kArcColour);
    PutColour(arc, kArcColour);
    // DemoPageLayout works out this thickness again to find the middle of the line, so the two
    // formulas must stay the same.
    PutByte(arc, std::max(4, l.arc.width / 10));
    PutInt16(arc, 90); // from 12 o'clock, counter-clockwise
    PutInt16(arc, ArcSweep(s.arcPercent));
    // The value is a child with its own id over the arc's whole square; it can be updated without
    // sending the arc again.
    PutRecordHeader(arc, kArcValueId, kText, Inside(l.arc), 0);
    PutArcValue(arc, s, size);
    page.Button(kArcButtonId, l.arcButton, "+25 %", size);
    // A ring of three zones.
    DemoBytes& ring = page.Top(kRingId);
    PutRecordHeader(ring, kRingId, kGradedRing, l.ring, 1);
    // Repeated in DemoPageLayout, which probes the ring's middle line; change both together.
    PutInt32(ring, std::max(4, l.ring.width / 8));
    PutInt32(ring, 3);
    // Tenths of a degree counter-clockwise from 3 o'clock: green on the left, yellow at the
    // top, red on the right (through 0), with small gaps between.
    const int zones[3][2] = {{1370, 2230}, {470, 1330}, {3170, 430}};
    // The red zone's start is greater than its end, because it runs from 317 degrees through 0 to
    // 43. The zones span 86 degrees apiece with gaps of 4 between them, and the 94 degrees at the
    // bottom stay open.
    for (int i = 0; i < 3; i++) {
        PutInt32(ring, zones[i][0]);
        PutInt32(ring, zones[i][1]);
        PutColour(ring, kSegmentColours[i]);
        PutColour(ring, kSegmentColours[i]);
    }
    PutText(ring, kRingId + 1, Inside(l.ring), "Zones", kWhite, size);
    // Busy indicators: a turning half ring, one in a colour of the controller's, growing rings.
    PutRecordHeader(page.Top(kBusyId), kBusyId, kBusyRing, l.busy, 0);
    // DemoPageFollowUps addresses this indicator by its id right after the page is made, to turn
    // it the other way.
    DemoBytes& set = page.Top(kBusySetId);
    PutRecordHeader(set, kBusySetId, kBusyRingSet, l.busySet, 0);
    PutColour(set, 0x60ff60);
    PutByte(set, 10);
    PutByte(set, 0);
    PutByte(set, 255);
    PutByte(set, std::max(4, l.busySet.width / 4));
    DemoBytes& rings = page.Top(kRingsId);
    PutRecordHeader(rings, kRingsId, kGrowingRings, l.rings, 0);
    PutColour(rings, 0xffc060);
    PutInt32(rings, 3);
    PutInt32(rings, 1500);
    PutInt32(rings, 1000);
    PutInt32(rings, l.rings.width);
    PutInt32(rings, 3);
    // Four corner colours blended across a box.
    DemoBytes& box = page.Top(kColourBoxId);
    PutRecordHeader(box, kColourBoxId, kColourBox, l.colourBox, 0);
    // Order matters: DemoPageLayout expects the first colour near the top-left corner.
    for (int c : kCornerColours) {
        PutColour(box, c);
        PutByte(box, 255);
    }
    page.Text(kGaugesStatusId, Status(w, h), GaugesStatus(s), size);
}

// ---- Camera: a camera from the RTSP test server, a local image and a panel that shows it.

struct CameraLayout {
    DemoRect camera, panel, picture, pause;
};

CameraLayout LayOutCamera(int w, int h)
{
    const DemoRect c = Content(w, h);
    DemoRect camera = Part(c, 0, 0, 48, 86);
    // Fits a 4:3 picture into the part. At 460 x 357 the width decides, giving 460 x 345. At 921 x
    // 357 the height does, giving 476 x 357.
    camera.height = std::min(camera.height, camera.width * 3 / 4);
    camera.width = camera.height * 4 / 3;
    return {camera, Part(c, 52, 0, 76, 40), Part(c, 52, 46, 76, 86), Part(c, 80, 0, 100, 18)};
}

std::string CameraStatus(const DemoState& s, const DemoOptions& o)
{
    // The order of the tests is their priority: no address outranks a pause, and a pause outranks
    // what the stream last reported. The size comes last because it arrives in a report of its
    // own, possibly after the streaming one.
    if (o.cameraUrl.empty())
        return "No camera: the demo was started without one";
    if (s.cameraPaused)
        return "Camera paused";
    if (!s.cameraStreaming)
        return "Camera: waiting for pictures";
    if (s.cameraWidth == 0)
        return "Camera playing";
    return "Camera playing, " + std::to_string(s.cameraWidth) + " x " + std::to_string(s.cameraHeight);
}

void PutCameraPage(CPage& page, int w, int h, const DemoState& s, const DemoOptions& o)
{
    const CameraLayout l = LayOutCamera(w, h);
    const int size = TextSize(h);
    DemoBytes& cam = page.Top(kCameraId);
    PutRecordHeader(cam, kCameraId, kCamera, l.camera, 0);
    PutInt32(cam, 0); // no source surface
    // The byte says whether stream fields follow. Without an address it is 0 and the record ends
    // there, so the fields of the other branch must not be written.
    if (o.cameraUrl.empty()) {
        PutByte(cam, 0);
    } else {
        PutByte(cam, 1);
        PutString(cam, o.cameraUrl);
        PutString(cam, o.cameraUrl + "/stream=0");
        PutString(cam, "");
        PutString(cam, "");
        PutString(cam, "");
        PutInt32(cam, kCodecH264);
        PutInt32(cam, kInterleaved);
        PutInt32(cam, -1); // any payload type
        for (int i = 0; i < 5; i++)
            PutInt32(cam, 0);
        PutInt32(cam, 0); // no parameter sets: they come in the stream
    }
    // A panel shows the picture's texture as the screen would under it.
    DemoBytes& panel = page.Top(kVideoPanelId);
    PutRecordHeader(panel, kVideoPanelId, kVideoPanel, l.panel, 0, kPanelOpaque);
    // The panel names the picture by id, although the picture's own record comes after it in this
    // message.
    PutInt32(panel, kPictureId);
    DemoBytes& picture = page.Top(kPictureId);
    // The record carries no pixels; DemoPageFollowUps sends the PNG once the surface exists.
    PutRecordHeader(picture, kPictureId, kLocalImage, l.picture, 0);
    PutInt32(picture, 0);
    PutByte(picture, 0);
    page.Button(kPauseButtonId, l.pause, s.cameraPaused ? "Play" : "Pause", size);
    page.Text(kCameraStatusId, Status(w, h), CameraStatus(s, o), size);
}

DemoBytes PicturePng()
{
    return Png(160, 120, [](int x, int y) {
        const int dx = x - 80, dy = y - 60;
        // Compares squared distances, so no root is needed: 39 pixels from the centre is disc
        // (1521 < 1600), 40 is background. DemoPageLayout probes the centre and a corner for these
        // two colours.
        const int c = dx * dx + dy * dy < 40 * 40 ? kPictureDiscColour : kPictureColour;
        return 0xff000000u | uint32_t(c);
    });
}

// ---- Sound: the chime on a button; every press clicks.

struct SoundLayout {
    DemoRect chime, note;
};

SoundLayout LayOutSound(int w, int h)
{
    const DemoRect c = Content(w, h);
    return {Part(c, 0, 0, 30, 20), Part(c, 34, 0, 100, 20)};
}

std::string SoundStatus(const DemoState& s) { return "Chime played " + Times(s.chimes); }

void PutSoundPage(CPage& page, int w, int h, const DemoState& s)
{
    const SoundLayout l = LayOutSound(w, h);
    const int size = TextSize(h);
    // Silent, because AnswerDemoPage starts the chime for this button and a click would sound over
    // it.
    page.Button(kChimeButtonId, l.chime, "Play the chime", size, kButtonSilent);
    page.Text(kSoundNoteId, l.note, "The button chimes instead of clicking; the tabs click", size);
    page.Text(kSoundStatusId, Status(w, h), SoundStatus(s), size);
}

// ---- Sounds and images.

std::vector<int16_t> Tone(int rate, int ms, std::initializer_list<std::pair<double, double>> partials, double decay)
{
    // Rate times duration in whole samples: 8000 per second for 20 ms would be 160. Widening to
    // size_t first keeps the product from overflowing an int.
    std::vector<int16_t> out(size_t(rate) * size_t(ms) / 1000);
    for (size_t i = 0; i < out.size(); i++) {
        const double t = double(i) / rate;
        double v = 0;
        // Adds one sine per partial, given as frequency in hertz and weight.
        for (const auto& p : partials)
            v += p.second * std::sin(2 * kPi * p.first * t);
        // The weights set the peak: the chime's add up to 0.95, so its samples stay within 11400.
        // A sum above about 2.7 could exceed 16 bits. The decay is per second: 90 lets the click
        // fall to about a third in 11 ms, 4 lets the chime ring for 250 ms.
        out[i] = static_cast<int16_t>(std::lround(12000 * v * std::exp(-t * decay)));
    }
    return out;
}

// Puts full opacity in the top byte above the 0xBBGGRR colour; a pixel of plain 0 is transparent.
uint32_t Opaque(int colour) { return 0xff000000u | uint32_t(colour); }

// A rounded rectangle of one colour, transparent outside its corners.
DemoBytes RoundedPng(int w, int h, int r, int colour)
{
    return Png(w, h, [=](int x, int y) {
        // Finds the nearest point of the inner rectangle that lies r inside the edges; a pixel is
        // drawn if it is within r of it. For 96 x 64 and r = 12, pixel (0, 0) is at squared
        // distance 288 > 144 and stays clear, while (0, 32) is at 144 and is drawn. Twice r must
        // be less than both sides, or the clamp's bounds would cross.
        const int cx = std::clamp(x, r, w - 1 - r), cy = std::clamp(y, r, h - 1 - r);
        const int dx = x - cx, dy = y - cy;
        return dx * dx + dy * dy <= r * r ? Opaque(colour) : 0u;
    });
}

// ---- Answers.

DemoBytes TextUpdate(int id, const std::string& text, int h)
{
    DemoBytes p;
    // Text properties are sent as a set, so colour and size go along with the new text; TextSize
    // gives the same size the page was made with.
    PutTextProps(p, text, kWhite, TextSize(h));
    return PropertiesMessage(id, p);
}

DemoBytes RectColour(int id, int colour)
{
    DemoBytes p;
    PutRectProps(p, colour, 0);
    return PropertiesMessage(id, p);
}

} // namespace

const char* DemoPageName(int page) { return page >= 0 && page < kDemoPageCount ? kPageNames[page] : ""; }

// Each tab's label has the id after the tab's.
int DemoTabId(int page) { return kTabBase + 2 * page; }

DemoRect DemoTabRect(int page, int w, int h)
{
    // Seven tabs leave eight gaps. A width of 1024 gives gaps of 16 and tabs of (1024 - 128) / 7 =
    // 128, so the last runs from 880 to 1008.
    const int gap = w / 64, width = (w - gap * (kDemoPageCount + 1)) / kDemoPageCount;
    const int top = h - h / 9 + h / 72;
    return {gap + page * (width + gap), top, width, h / 9 - h / 36};
}

int PutDemoTabs(DemoBytes& out, int w, int h, int current)
{
    // The records carry no parent id: the frame writes them inside its background, whose child
    // count must already include kDemoPageCount. The shown state marks the tab of the current page
    // at creation; later changes go out as properties.
    for (int p = 0; p < kDemoPageCount; p++)
        CPage::PutButton(out, DemoTabId(p), DemoTabRect(p, w, h), kPageNames[p], TextSize(h), p == current ? kButtonStateShown : 0,
                         kTabNormal, kTabHighlighted, kTabPressed);
    return kDemoPageCount;
}

int PutDemoPage(DemoBytes& out, int page, int w, int h, const DemoState& s, const DemoOptions& o,
                std::vector<int>* ids)
{
    CPage p(out, ids);
    switch (page) {
    case kDemoButtons:
        PutButtonsPage(p, w, h, s);
        break;
    case kDemoLists:
        PutListsPage(p, w, h, s);
        break;
    case kDemoText:
        PutTextPage(p, w, h, s);
        break;
    case kDemoGauges:
        PutGaugesPage(p, w, h, s);
        break;
    case kDemoCamera:
        PutCameraPage(p, w, h, s, o);
        break;
    case kDemoSound:
        PutSoundPage(p, w, h, s);
        break;
    // The home page ends here with a count of 0; CDemoScreen writes that page itself.
    default:
        break;
    }
    return p.Count();
}

// These messages address surfaces by id, so they have to follow the message that creates the page.
std::vector<DemoBytes> DemoPageFollowUps(int page, const DemoState& s)
{
    std::vector<DemoBytes> out;
    // The controller's own busy ring turns the other way.
    if (page == kDemoGauges)
        out.push_back(SetPropertyMessage({{kBusySetId, kBusyStep, -12, 0}}));
    if (page != kDemoCamera)
        return out;
    // The camera plays once enabled; the picture is pushed as content.
    out.push_back(SetPropertyMessage({{kCameraId, kEnabled, s.cameraPaused ? 0 : 1, 0}}));
    const DemoBytes png = PicturePng();
    DemoBytes p;
    PutInt32(p, kPictureId);
    PutInt32(p, kEncodingPng);
    // The size is that of the PNG without the padding added below.
    PutInt32(p, static_cast<int32_t>(png.size()));
    p.insert(p.end(), png.begin(), png.end());
    // Pads the content to a multiple of four bytes: 1001 gets 3 zeros. The outer remainder turns
    // the 4 that an already even length would give into 0.
    p.insert(p.end(), (4 - png.size() % 4) % 4, 0);
    out.push_back(Message(kContentMsg, p));
    return out;
}

// Sent at the start of a session before the screen, since the pages refer to these images and clip
// slots by id.
std::vector<DemoBytes> DemoResources()
{
    std::vector<DemoBytes> out;
    out.push_back(ImageMessage(kImageUp, RoundedPng(96, 64, 12, kImageUpColour)));
    out.push_back(ImageMessage(kImageDown, RoundedPng(96, 64, 12, kImageDownColour)));
    // The bar's images have rounded ends, kept as end caps when stretched.
    out.push_back(ImageMessage(kBarUp, RoundedPng(96, 48, 16, kBarUpColour), 16, 16));
    out.push_back(ImageMessage(kBarDown, RoundedPng(96, 48, 16, kBarDownColour), 16, 16));
    out.push_back(ImageMessage(kBarState, RoundedPng(96, 48, 16, kBarStateColour), 16, 16));
    out.push_back(ImageMessage(kThumb, RoundedPng(8, 32, 3, kThumbColour)));
    out.push_back(ImageMessage(kPanelImage, Png(64, 64, [](int, int) { return Opaque(kPanelColour); })));
    // The text entry's close key: a red key with a white cross.
    out.push_back(ImageMessage(kCloseUp, RoundedPng(48, 48, 10, kCloseUpColour)));
    out.push_back(ImageMessage(kCloseDown, RoundedPng(48, 48, 10, kCloseDownColour)));
    out.push_back(ImageMessage(kCloseIcon, Png(32, 32, [](int x, int y) {
                                   // The diagonals of a 32 x 32 image: x equals y on one, x + y is
                                   // 31 on the other, with 2 pixels of tolerance either way.
                                   // Limiting x to 6 to 25 keeps the arms off the key's edge.
                                   const bool cross = std::abs(x - y) <= 2 || std::abs(x + y - 31) <= 2;
                                   return cross && x >= 6 && x <= 25 ? Opaque(kWhite) : 0u;
                               })));
    // A short tick for every press, and a chime of two bells for the clip.
    const DemoBytes click = Wav(Tone(kDemoSoundRate, kDemoClickMs, {{2200, 0.6}, {3300, 0.3}}, 90), kDemoSoundRate);
    DemoBytes c;
    PutInt32(c, 80);
    PutInt32(c, static_cast<int32_t>(click.size()));
    c.insert(c.end(), click.begin(), click.end());
    out.push_back(Message(kClickSoundMsg, c));
    // The same click in a clip slot, for the presses the controller answers itself.
    DemoBytes slot;
    // A clip message holds the slot, the size without padding, the sound and then zeros up to a
    // multiple of four.
    PutInt32(slot, kClickSlot);
    PutInt32(slot, static_cast<int32_t>(click.size()));
    slot.insert(slot.end(), click.begin(), click.end());
    slot.insert(slot.end(), (4 - click.size() % 4) % 4, 0);
    out.push_back(Message(kClipMsg, slot));
    const DemoBytes chime =
        Wav(Tone(kDemoSoundRate, kDemoChimeMs, {{660, 0.5}, {990, 0.3}, {1320, 0.15}}, 4), kDemoSoundRate);
    DemoBytes k;
    PutInt32(k, kChimeSlot);
    PutInt32(k, static_cast<int32_t>(chime.size()));
    k.insert(k.end(), chime.begin(), chime.end());
    k.insert(k.end(), (4 - chime.size() % 4) % 4, 0);
    out.push_back(Message(kClipMsg, k));
    return out;
}

DemoCloseKeyView DemoTextEntryCloseKey() { return {kCloseUpColour, kCloseDownColour}; }

DemoPageView DemoPageLayout(int page, int w, int h)
{
    DemoPageView v;
    // Where a press on v.press shows its effect; the text page replaces this below.
    v.answer = Status(w, h);
    switch (page) {
    case kDemoButtons: {
        const ButtonsLayout l = LayOutButtons(w, h);
        // Probes clear of the labels in the middle.
        auto low = [](const DemoRect& r) { return r.y + r.height / 6; };
        // The colours are those of a page nobody has used: toggle off, first segment chosen,
        // column at the top. A sixth of the bar's width is the middle of its first segment.
        v.pixels = {{l.plain.CentreX(), low(l.plain), kPlainColour, "plain button"},
                    {l.toggle.CentreX(), low(l.toggle), kPlainColour, "toggle button"},
                    {l.image.CentreX(), low(l.image), kImageUpColour, "image button"},
                    {l.bar.x + l.bar.width / 2, low(l.bar), kBarUpColour, "button bar, middle segment"},
                    {l.bar.x + l.bar.width / 6, low(l.bar), kBarStateColour, "button bar, chosen segment"},
                    {l.panel.x + l.panel.width / 8, low(l.panel), kPanelColour, "panel"},
                    {l.viewport.CentreX(), l.viewport.y + l.viewport.height / 12, kCardColours[0], "scrolled column"},
                    {l.scrollBar.CentreX(), l.scrollBar.y + l.scrollBar.height / 12, kThumbColour, "scroll bar thumb"}};
        v.press = l.plain;
        break;
    }
    case kDemoLists: {
        const ListsLayout l = LayOutLists(w, h);
        const DemoRect row = ListChildRect(l, 1);
        // Probes are near the left edge and a quarter down, away from the centred labels. They
        // assume an unscrolled list with row 1 not picked.
        v.pixels = {{l.list.x + 8, l.list.y + l.headerHeight / 4, kHeaderColour, "list header"},
                    {l.list.x + 8, l.list.y + row.y + row.height / 4, kRowColours[0], "list row 1"},
                    {l.pager.x + l.pager.width / 8, l.pager.y + l.pager.height / 8, kPagerColours[0], "pager page"},
                    {l.carousel.CentreX(), l.carousel.y + l.carousel.height / 4, kCardColours[0], "carousel card"}};
        // Child 2 is the second row, so pressing it leaves the colour of the probed first row
        // alone.
        const DemoRect second = ListChildRect(l, 2);
        v.press = {l.list.x, l.list.y + second.y, l.list.width / 2, second.height};
        break;
    }
    case kDemoText: {
        const TextLayout l = LayOutText(w, h);
        v.pixels = {{l.type.CentreX(), l.type.y + l.type.height / 6, kPlainColour, "text entry button"},
                    {l.drawing.x + 4, l.drawing.y + 4, kDrawingColour, "drawing surface"}};
        v.press = l.type;
        // The press opens a text entry, and its result appears in the typed text instead of the
        // status line.
        v.answer = l.typed;
        break;
    }
    case kDemoGauges: {
        const GaugesLayout l = LayOutGauges(w, h);
        const int thick = std::max(4, l.arc.width / 10);
        // On the arc's mid-line at 12 o'clock, and on the red zone's at 3 o'clock.
        const int ringThick = std::max(4, l.ring.width / 8);
        // A twelfth of the wheel's height above its middle is less than half an item (a tenth), so
        // the probe stays on the middle item but clear of its digit.
        v.pixels = {{l.spinner.CentreX(), l.spinner.y + l.spinner.height / 2 - l.spinner.height / 12,
                     kSpinnerItemColour, "spinner item"},
                    {l.arc.CentreX(), l.arc.y + thick / 2, kArcColour, "arc gauge"},
                    {l.ring.x + l.ring.width - ringThick / 2 - 1, l.ring.CentreY(), kSegmentColours[2], "graded ring"},
                    {l.colourBox.x + 3, l.colourBox.y + 3, kCornerColours[0], "colour box"}};
        // The animated indicators have no colour that can be expected at one point, so they are
        // given as areas that change.
        v.moving = {l.busy, l.rings};
        v.press = l.arcButton;
        break;
    }
    case kDemoCamera: {
        const CameraLayout l = LayOutCamera(w, h);
        v.pixels = {{l.picture.CentreX(), l.picture.CentreY(), kPictureDiscColour, "local image"},
                    {l.picture.x + 2, l.picture.y + 2, kPictureColour, "local image edge"}};
        v.moving = {l.camera};
        v.press = l.pause;
        break;
    }
    case kDemoSound: {
        const SoundLayout l = LayOutSound(w, h);
        v.pixels = {{l.chime.CentreX(), l.chime.y + l.chime.height / 6, kPlainColour, "chime button"}};
        v.press = l.chime;
        break;
    }
    default:
        break;
    }
    return v;
}

std::vector<DemoBytes> AnswerDemoPage(int msgId, const DemoBytes& payload, int w, int h, DemoState& s,
                                      const DemoOptions& o)
{
    std::vector<DemoBytes> out;
    // What the values mean depends on the message. For a button b is its id; for a pointer report
    // a is the list, b the row's surface and c is 1 for a press; for a stroke c is the number of
    // points.
    const int a = IntAt(payload, 0), b = IntAt(payload, 1), c = IntAt(payload, 2);
    // Reports are matched against the current page alone, so one that arrives late from a page
    // already left changes nothing.
    switch (s.page) {
    case kDemoButtons:
        // Buttons are set to report press and release; accepting just c == 0 keeps one push from
        // counting twice.
        if (msgId == kButtonMsg && c == 0) {
            if (b == kPlainId) {
                s.plainPresses++;
            } else if (b == kImageButtonId) {
                s.imagePresses++;
            } else if (b == kToggleId) {
                // A release inside turned it on; the second one turns it off again.
                s.toggleOn = !s.toggleOn;
                // Switching on needs no message, as the viewer has already shown it.
                if (!s.toggleOn)
                    out.push_back(SetPropertyMessage({{kToggleId, kStateLevel, 0, 250}}));
            } else if (b >= kSegmentBase && b < kSegmentBase + 6 && (b - kSegmentBase) % 2 == 0) {
                // Segment ids are 211, 213 and 215, so 215 gives level 2. The even test above
                // leaves out the labels between them.
                s.level = (b - kSegmentBase) / 2;
                std::vector<Property> levels;
                // The three states go in one message, the chosen segment on and the others off, so
                // that two are not left highlighted.
                for (int i = 0; i < 3; i++)
                    levels.push_back({kSegmentBase + 2 * i, kStateLevel, i == s.level ? 1 : 0, 150});
                out.push_back(SetPropertyMessage(levels));
            } else {
                // Leaves the switch, so an unknown button does not cause a status update.
                break;
            }
            out.push_back(TextUpdate(kButtonsStatusId, ButtonsStatus(LayOutButtons(w, h), s), h));
        } else if (msgId == kBarPositionMsg && b == kScrollContentId) {
            s.scrolledTo = IntAt(payload, 3);
            // Stored with the offset, because the offset has meaning only for this height;
            // ColumnOffset scales it when the layout size changes.
            s.scrolledContentHeight = ColumnHeight(LayOutButtons(w, h));
            out.push_back(TextUpdate(kButtonsStatusId, ButtonsStatus(LayOutButtons(w, h), s), h));
        }
        break;
    case kDemoLists:
        if (msgId == kPointerMsg && a == kListId && c == 1 && b >= kListChildBase &&
            b < kListChildBase + kRowCount + kRowCount / kRowsPerHeader) {
            // Headers lie in the same id range as the rows and come back negative; a press on one
            // is ignored.
            const int row = ListChildAt(b - kListChildBase);
            if (row < 0)
                break;
            const int old = s.pickedRow;
            // Must be set before RowColour is asked about the old row, which would otherwise still
            // get the picked colour.
            s.pickedRow = row;
            if (old >= 0 && old != row) {
                // Gives the row left behind its stripe again. Row 10 has child index 12, so its
                // surface is 322.
                out.push_back(RectColour(kListChildBase + ListIndexOfRow(old), RowColour(old, s)));
            }
            out.push_back(RectColour(b, kPickedColour));
            out.push_back(TextUpdate(kListsStatusId, ListsStatus(s), h));
            out.push_back(DemoClickRequest());
        } else if (msgId == kScrollPositionMsg && (b == kPagerId || b == kCarouselId || b == kListId)) {
            // Acknowledged, so that the next move is reported.
            out.push_back(SetPropertyMessage({{b, kAckPosition, 0, 0}}));
            const ListsLayout l = LayOutLists(w, h);
            const int x = IntAt(payload, 3);
            // The list's position is not part of the status text; it is kept for rebuilding the
            // page, and the acknowledgement above is the whole answer.
            if (b == kListId) {
                s.listOffsetY = IntAt(payload, 4);
                s.listContentHeight = ListContentHeight(l);
                break;
            }
            if (b == kPagerId && l.pager.width > 0) {
                // Rounds to the nearest page: with pages 614 wide, -400 gives (400 + 307) / 614 =
                // 1 and -300 gives 0. The clamp catches positions dragged beyond either end.
                const int page = std::clamp((-x + l.pager.width / 2) / l.pager.width, 0, kPagerPages - 1);
                // A swipe that turned the page clicks, as a press does.
                if (page != s.pagerPage)
                    out.push_back(DemoClickRequest());
                // Stored after the comparison above, which needs the previous page to tell a turn
                // from a small move.
                s.pagerPage = page;
            } else if (b == kCarouselId && l.carousel.height > 0) {
                // Cards are as wide as the carousel is high, so the height is the step. With 166,
                // an offset of -250 gives (250 + 83) / 166 = 2.
                s.card = std::clamp((-x + l.carousel.height / 2) / l.carousel.height, 0, kCardCount - 1);
            } else {
                break;
            }
            out.push_back(TextUpdate(kListsStatusId, ListsStatus(s), h));
        }
        break;
    case kDemoText:
        if (msgId == kButtonMsg && c == 0 && b == kTypeButtonId) {
            DemoBytes p;
            PutInt32(p, kTextEntryTag);
            PutString(p, "Type a text, then Return");
            // The last typed text is offered again for editing.
            if (s.typed)
                PutWideString(p, s.typedText);
            else
                PutString(p, "");
            PutInt32(p, 0);  // no icon
            // The close key, which ends the entry without its text.
            for (int id : {kCloseIcon, kCloseUp, kCloseDown})
                PutInt32(p, id);
            out.push_back(Message(kTextEntryMsg, p));
            // While this is set, CDemoScreen::Screen has the frame created beneath what the main
            // window shows, so a resize does not cover the open entry.
            s.entryOpen = true;
        } else if (msgId == kTextEntryDoneMsg && a == kTextEntryTag) {
            // Cleared whatever the result, since the entry is gone even when it was closed without
            // a text.
            s.entryOpen = false;
            TestCtlReader r(payload);
            // Skips the tag already checked through a, so that the next reads get the result and
            // the text.
            r.I32();
            const int result = r.I32();
            TestCtlReader::Text text = r.Str();
            // Other results, and payloads the reader found bad, leave the earlier text as it was.
            if (result == 1 && !r.bad) {
                out.push_back(DemoClickRequest());
                s.typed = true;
                // The state has to hold the new text before PutTypedText below, which writes from
                // the state.
                s.typedText = text.wide;
                DemoBytes p;
                PutTypedText(p, s, TextSize(h));
                out.push_back(PropertiesMessage(kTypedTextId, p));
            }
        } else if (msgId == kStrokeMsg && b == kDrawingId) {
            s.strokes++;
            s.strokePoints = c;
            out.push_back(TextUpdate(kTextStatusId, TextStatus(s), h));
        } else if (msgId == kButtonMsg && c == 0 && b == kClearButtonId) {
            // The count goes back to 0 before TextStatus is called, which then gives the hint.
            s.strokes = 0;
            out.push_back(SetPropertyMessage({{kDrawingId, kClearDrawing, 1, 0}}));
            out.push_back(TextUpdate(kTextStatusId, TextStatus(s), h));
        }
        break;
    case kDemoGauges:
        if (msgId == kViewStateMsg && a == kSpinnerId && b == kSpinnerReport) {
            s.spinnerItem = c;
            out.push_back(TextUpdate(kGaugesStatusId, GaugesStatus(s), h));
        } else if (msgId == kButtonMsg && c == 0 && b == kArcButtonId) {
            // Steps through 25, 50, 75 and 100, then starts again at 0.
            s.arcPercent = s.arcPercent >= 100 ? 0 : s.arcPercent + 25;
            // One press changes three surfaces: the arc's sweep, the value in its middle and the
            // status line.
            out.push_back(SetPropertyMessage({{kArcId, kArcSweep, ArcSweep(s.arcPercent), 400}}));
            DemoBytes p;
            PutArcValue(p, s, TextSize(h));
            out.push_back(PropertiesMessage(kArcValueId, p));
            out.push_back(TextUpdate(kGaugesStatusId, GaugesStatus(s), h));
        }
        break;
    case kDemoCamera:
        if (msgId == kButtonMsg && c == 0 && b == kPauseButtonId) {
            s.cameraPaused = !s.cameraPaused;
            out.push_back(SetPropertyMessage({{kCameraId, kEnabled, s.cameraPaused ? 0 : 1, 0}}));
            // The label is the surface after the button's, so its text can change while the button
            // stays.
            out.push_back(TextUpdate(kPauseButtonId + 1, s.cameraPaused ? "Play" : "Pause", h));
            out.push_back(TextUpdate(kCameraStatusId, CameraStatus(s, o), h));
        } else if (msgId == kStreamingMsg && b == kCameraId) {
            // The reports are remembered even while paused; CameraStatus decides which of them to
            // show.
            s.cameraStreaming = c != 0;
            out.push_back(TextUpdate(kCameraStatusId, CameraStatus(s, o), h));
        } else if (msgId == kVideoSizeMsg && b == kCameraId) {
            s.cameraWidth = c;
            s.cameraHeight = IntAt(payload, 3);
            out.push_back(TextUpdate(kCameraStatusId, CameraStatus(s, o), h));
        }
        break;
    case kDemoSound:
        if (msgId == kButtonMsg && c == 0 && b == kChimeButtonId) {
            // Counts requests sent, not sounds finished.
            s.chimes++;
            DemoBytes p;
            PutInt32(p, kChimeSlot);
            PutInt32(p, 80);
            out.push_back(Message(kPlayClipMsg, p));
            out.push_back(TextUpdate(kSoundStatusId, SoundStatus(s), h));
        }
        break;
    default:
        break;
    }
    return out;
}

// Depends on DemoResources having filled the click slot earlier in the session. CDemoScreen uses
// it as well, for the clickable tile on the home page.
DemoBytes DemoClickRequest()
{
    DemoBytes p;
    PutInt32(p, kClickSlot);
    PutInt32(p, kClickVolume);
    return Message(kPlayClipMsg, p);
}

DemoColumnView DemoButtonsColumn(int width, int height)
{
    const ButtonsLayout l = LayOutButtons(width, height);
    // Passes on just the first kStripes of the card colours, one per stripe from the top down.
    return {l.viewport, l.scrollBar, ColumnHeight(l), std::vector<int>(kCardColours, kCardColours + kStripes),
            kThumbColour};
}

DemoListsView DemoListsLayout(int width, int height)
{
    const ListsLayout l = LayOutLists(width, height);
    return {l.list, l.pager, l.carousel, std::vector<int>(std::begin(kPagerColours), std::end(kPagerColours)),
            std::vector<int>(std::begin(kCardColours), std::end(kCardColours)), kPickedColour};
}

// Relative to the list's content, with rows counted from 0; a caller adds the list's position and
// its scroll offset to get a point on the screen.
DemoRect DemoListRowRect(int width, int height, int row)
{
    return ListChildRect(LayOutLists(width, height), ListIndexOfRow(row));
}
