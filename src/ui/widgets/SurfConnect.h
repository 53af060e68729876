// The connecting overlay: a black rectangle with a spinning half ring beside the text
// "Connecting, Please Wait...", shown over the interface while a session is set up again.
#pragma once

#include "ui/SurfRect.h"

class CSurfText;
class CSurfWaitGraphic2;

class CSurfConnect : public CSurfRect {
public:
    enum { kChildId = 0x7FFF, kTextSize = 40, kMargin = 80, kSpinnerStrip = 60, kGap = 20, kSpinnerSide = 60,
           kFadeMs = 500 };

    CSurfConnect(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);

    // Alpha to 255 or 0 over half a second; each waits for the session's animations to end.
    void FadeIn();
    void FadeOut();
    void StartSpinner();
    void StopSpinner();

    // Both children also sit in the child list, which owns them.
    CSurfText* m_text = nullptr;
    CSurfWaitGraphic2* m_spinner = nullptr;
};

// The overlay's layout in a rectangle of w x h (its own coordinates) for a text w wide.
struct ConnectLayout {
    CKTRect spinner, text;
};
ConnectLayout LayoutConnectOverlay(int w, int h, int textWidth);
