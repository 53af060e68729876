// The demo's pages, one for each family of widgets the viewer shows, reached from the tabs of
// the bar at the bottom of the screen. Each page is built from creation records the viewer
// reads, and answers the viewer's reports as a controller would. The layouts are exposed so
// that tests know where each page shows what and where to press.
#pragma once

#include "DemoRecords.h"

#include <string>
#include <vector>

enum DemoPage {
    kDemoHome,
    kDemoButtons,
    kDemoLists,
    kDemoText,
    kDemoGauges,
    kDemoCamera,
    kDemoSound,
    kDemoPageCount,
};

const char* DemoPageName(int page);

// The tab that opens a page, in window coordinates.
DemoRect DemoTabRect(int page, int width, int height);

// A pixel a page shows in a colour of its own (0xBBGGRR as sent), in window coordinates.
struct DemoProbe {
    int x, y, colour;
    const char* what;
};

// Where a page shows what, for a layout of width x height: pixels of its surfaces in known
// colours, areas that keep changing (video, busy indicators, bubbles), the point the test
// presses and the text that answers the press.
struct DemoPageView {
    std::vector<DemoProbe> pixels;
    std::vector<DemoRect> moving;
    DemoRect press;
    DemoRect answer;
};
DemoPageView DemoPageLayout(int page, int width, int height);

// The Lists page in window coordinates: the list, the pager (one page a width) and the carousel
// (one card a carousel height, the first centred), the colours of the pager's pages and the
// carousel's cards, and of a picked row.
struct DemoListsView {
    DemoRect list, pager, carousel;
    std::vector<int> pageColours, cardColours;
    int pickedColour;
};
DemoListsView DemoListsLayout(int width, int height);
// Row r (from 0) of the list, in the list's content.
DemoRect DemoListRowRect(int width, int height, int row);

// The Buttons page's scrolled column in window coordinates: the viewport that clips it, its
// scroll bar, the column's height, the colours of its equal stripes (top first) and the thumb's.
struct DemoColumnView {
    DemoRect viewport, scrollBar;
    int columnHeight;
    std::vector<int> stripeColours;
    int thumbColour;
};
DemoColumnView DemoButtonsColumn(int width, int height);

// The colours (0xBBGGRR as sent) of the text entry's close key, up and pressed; the viewer
// places the key.
struct DemoCloseKeyView {
    int upColour, downColour;
};
DemoCloseKeyView DemoTextEntryCloseKey();

// What the demo was started with.
struct DemoOptions {
    std::string cameraUrl; // rtsp://HOST:PORT/PATH of an H.264 stream; empty: no camera
};

// What the controller remembers between presses; pages are laid out again from it.
struct DemoState {
    int page = kDemoHome;
    int homePresses = 0;
    int plainPresses = 0, imagePresses = 0;
    bool toggleOn = false;
    int level = 0;
    // The column's last reported offset, and the column height it was reported for.
    int scrolledTo = 0, scrolledContentHeight = 0;
    int pickedRow = -1;
    // The list's last reported offset, and the content height it was reported for.
    int listOffsetY = 0, listContentHeight = 0;
    int pagerPage = 0;
    int card = 0;
    bool typed = false;
    std::u16string typedText;
    // A text entry the demo opened is up (until the viewer reports its end).
    bool entryOpen = false;
    int strokes = 0, strokePoints = 0;
    int spinnerItem = 0;
    int arcPercent = 25;
    bool cameraPaused = false, cameraStreaming = false;
    int cameraWidth = 0, cameraHeight = 0;
    int chimes = 0;
};

// The demo's sounds: 16-bit mono PCM at this rate; the click that buttons and tabs play by
// themselves and that the controller asks for on its other presses, the chime on the sound
// page's button.
const int kDemoSoundRate = 16000, kDemoClickMs = 40, kDemoChimeMs = 900;

// Ids the demo's frame uses: the background, the tabs (one per page) and their labels.
const int kDemoBackgroundId = 10;
int DemoTabId(int page);

// Creation records, each with its parent id in front, of one page's surfaces under the
// background; ids receives the ids of those top-level surfaces (to remove the page again).
int PutDemoPage(DemoBytes& out, int page, int width, int height, const DemoState& state,
                const DemoOptions& options, std::vector<int>* ids);
// What the controller sends once a page was created (a camera enabled, a picture's content).
std::vector<DemoBytes> DemoPageFollowUps(int page, const DemoState& state);
// The records of the tabs, as children of the background; the current page's tab highlighted.
int PutDemoTabs(DemoBytes& out, int width, int height, int current);
// Images, the click sound and the chime, sent once at the start of a session.
std::vector<DemoBytes> DemoResources();
// The controller's request to play the click (20160), for presses that are not buttons'.
DemoBytes DemoClickRequest();

// The answer of the current page (other than the home page) to one message of the viewer;
// none for messages that are not its. Resizes, tabs and the home page are the screen's.
std::vector<DemoBytes> AnswerDemoPage(int msgId, const DemoBytes& payload, int width, int height, DemoState& state,
                                      const DemoOptions& options);
