/*
 * Builds an overlay of a spinner beside a line of text, and fades it in and out. The constructor
 * measures the text once and lays out both children for each of the two layouts from that width.
 * Fading and spinning are separate: neither fade starts or stops the spinner's timer.
 */
#include "ui/widgets/SurfConnect.h"

#include "graphics/FontServer.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfText.h"
#include "ui/SurfaceHost.h"
#include "ui/widgets/SurfBusy.h"

#include <algorithm>
#include <cstdint>

namespace {

const wchar_t kConnectingText[] = L"Connecting, Please Wait...";

// The spinner turns once its alpha is positive, like a faded-in indicator.
constexpr int kSpinnerMode = 2;

}  // namespace

// The margin equals strip plus gap, so the text keeps its measured width: for a text 500 wide on a
// surface of 1280, 580 remain, of which 60 go to the spinner and 20 to the gap. The sum is made in
// 64 bits because a huge width would overflow an int.
ConnectLayout LayoutConnectOverlay(int w, int h, int textWidth)
{
    CKTRect rest(0, 0, w, h);
    // A surface narrower than the text keeps its own width.
    rest.ShrinkTo(int(std::min<int64_t>(int64_t(textWidth) + CSurfConnect::kMargin, INT32_MAX)), h);
    ConnectLayout out;
    out.spinner = CKTRect::CutLeft(rest, CSurfConnect::kSpinnerStrip, 0);
    CKTRect::CutLeft(rest, CSurfConnect::kGap, 0);
    out.spinner.ShrinkTo(CSurfConnect::kSpinnerSide, CSurfConnect::kSpinnerSide);
    out.text = rest;
    return out;
}

CSurfConnect::CSurfConnect(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurfRect(parent, id, rect0, rect1, 0, 1)
{
    const CKTString text(kConnectingText);
    const int textWidth = g_pFontServer ? g_pFontServer->GetTextExtent(kTextSize, text, 1).width : 0;
    ConnectLayout L[2];
    for (int l = 0; l < 2; ++l)
        L[l] = LayoutConnectOverlay(m_rect[l].dx, m_rect[l].dy, textWidth);
    m_spinner = new CSurfWaitGraphic2(this, kChildId, L[0].spinner, L[1].spinner, kSpinnerMode);
    AddChild(m_spinner);
    m_text = new CSurfText(this, kChildId, L[0].text, L[1].text, 6);
    m_text->m_text = text;
    m_text->m_colour = 0xC8C8C8;
    m_text->m_size = m_text->m_layoutSize[0] = m_text->m_layoutSize[1] = kTextSize;
    m_text->m_flags = TEXT_CENTRE_X | TEXT_CENTRE_Y;
    m_text->m_state |= SURF_CONTENT_CHANGED;  // rendered at the first draw
    AddChild(m_text);
}

void CSurfConnect::FadeIn()
{
    // Starts from the present alpha, so a fade begun halfway does not jump. Without a host the
    // call returns at once.
    StartAnimation(ANIM_ALPHA, m_alpha, 255, kFadeMs, 0, CURVE_LINEAR, 1, 0, 0);
    if (m_host)
        m_host->WaitAnimationsDone();
}

void CSurfConnect::FadeOut()
{
    StartAnimation(ANIM_ALPHA, m_alpha, 0, kFadeMs, 0, CURVE_LINEAR, 1, 0, 0);
    if (m_host)
        m_host->WaitAnimationsDone();
}

void CSurfConnect::StartSpinner() { m_spinner->m_turn.timer.Start(m_spinner); }

void CSurfConnect::StopSpinner() { m_spinner->m_turn.timer.Stop(m_spinner); }
