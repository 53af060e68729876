/*
 * Builds the on-screen keyboard of a text entry, a header panel and a key grid, from message
 * fields that each constructor reads strictly in payload order. A press lands in a key's pointer
 * handler, which passes the key itself to the CKeyHandler that owns the layout. The header answers
 * by asking the host to end the entry; the grid toggles shift, edits the field directly or sends a
 * character through the entry. Labels, the edit field and the close key are looked up among the
 * live children at each use, and the grid checks its stored key pointers against the child list
 * before it uses them for shift.
 */
#include "ui/widgets/Keyboard.h"

#include "foundation/Debug.h"
#include "graphics/FontServer.h"
#include "graphics/IntMath.h"
#include "link/MsgReader.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfImageStore.h"
#include "ui/SurfRect.h"
#include "ui/SurfText.h"
#include "ui/widgets/SurfTextEntry.h"

#include <algorithm>

namespace {

enum : uint32_t { kIconStyle = 0x30000 };
enum { kKeyLabelSize = 32, kKeyLabelFlags = TEXT_CENTRE_X | TEXT_CENTRE_Y, kKeyIconSide = 32 };
// The panel is two strips of 36: the caption sits in the upper one and the bordered field fills
// the lower one, so kPanelHeight must stay twice kFieldStrip.
enum { kPanelHeight = 72, kCaptionHeight = 24, kFieldStrip = 36, kHeaderTextSize = 24 };
enum { kCaptionColour = 0xC8C8C8, kBorderColour = 0x787878, kFieldBackColour = 0x1E1E1E, kLabelColour = 0xFFFFFF };

// Reads in the order of the payload; once one field ran past the end, every later one is 0
// or empty, so a message cut short still gives an entry (with what it held).
struct PayloadReader {
    CKTMSGReader* msg;
    int Int()
    {
        // The error flag is tested before the read, so the read that first runs past the end still
        // returns whatever the reader gives for it. A null reader counts as an empty message.
        if (!msg || msg->HasReadError())
            return 0;
        return msg->GetInt32();
    }
    CKTString Str()
    {
        if (!msg || msg->HasReadError())
            return CKTString(KT_NARROW);
        return msg->GetString();
    }
    void TraceShort(const char* what) const
    {
        // Meant to be called after the last read of a section, since the flag only tells of reads
        // already made. A null reader logs nothing.
        if (msg && msg->HasReadError())
            LogDebug("%s: message %d ends early, the rest reads as 0 and empty\n", what, msg->GetMsgId());
    }
};

CSurfImageStore* AddIcon(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int imageId)
{
    CSurfImageStore* icon = new CSurfImageStore(parent, id, r0, r1, 2);
    icon->m_imageId[0] = icon->m_imageId[1] = imageId;
    icon->SetStyle(kIconStyle);
    icon->ReleaseTextures();
    parent->AddChild(icon);
    return icon;
}

CSurfText* AddText(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, const CKTString& text, int colour,
                   int size, int flags)
{
    CSurfText* t = new CSurfText(parent, id, r0, r1, 6);
    t->m_text = text;
    t->m_colour = colour;
    t->m_size = t->m_layoutSize[0] = t->m_layoutSize[1] = size;
    t->m_flags = flags;
    t->m_state |= SURF_CONTENT_CHANGED;
    parent->AddChild(t);
    return t;
}

CSurfRect* AddRect(CSurf* parent, int id, const CKTRect& r0, const CKTRect& r1, int colour, int radius)
{
    CSurfRect* r = new CSurfRect(parent, id, r0, r1, colour, 1);
    r->m_radius = radius;
    parent->AddChild(r);
    return r;
}

// Children are placed relative to their parent, so a child that fills its parent starts at 0, 0
// whatever the parent's own position.
CKTRect SizeOf(const CKTRect& r) { return CKTRect(0, 0, r.dx, r.dy); }

// A side of 32 in a 48 x 48 key gives an offset of 8 both ways. In a key smaller than the side the
// offset turns negative and the icon overhangs evenly.
CKTRect Centred(const CKTRect& r, int side) { return CKTRect((r.dx - side) / 2, (r.dy - side) / 2, side, side); }

// Compares addresses and never reads through child, so it can be asked about a key that may
// already have left the list.
bool HoldsChild(const CSurf* parent, const CSurf* child)
{
    for (const CSurf* c = parent->m_firstChild; c; c = c->m_next)
        if (c == child)
            return true;
    return false;
}

}  // namespace

CKTString CharText(int ch)
{
    // Zero, negative values and anything past the last Unicode code point give an empty text,
    // which leaves a key blank.
    if (ch <= 0 || ch > 0x10FFFF)
        return CKTString(KT_NARROW);
    // Up to 254 the character is stored as one narrow byte, from 255 on as a wide character: 65
    // takes the first way, 0x20AC the second.
    if (ch <= 254) {
        const char s[2] = {char(ch), 0};
        return CKTString(s);
    }
    const wchar_t s[2] = {wchar_t(ch), 0};
    return CKTString(s);
}

// ---- CKeyboardKey ----

CKeyboardKey::CKeyboardKey(CSurf* parent, CKeyHandler* handler, const CKTRect& rect0, const CKTRect& rect1, int ch,
                           int shifted)
    : CSurfButton(parent, kKeyboardKeyId, rect0, rect1, 4), m_char(ch), m_shifted(shifted), m_handler(handler)
{
    // A new key shows its unshifted character; the grid swaps the label when shift changes.
    AddLabel(CharText(ch));
}

CKeyboardKey::CKeyboardKey(CSurf* parent, CKeyHandler* handler, const CKTRect& rect0, const CKTRect& rect1,
                           int imageA, int imageB, int icon)
    : CSurfButton(parent, kKeyboardKeyId, rect0, rect1, 4), m_handler(handler)
{
    // Layout 0 only: the layout-1 ids stay 0.
    m_imageIds[BUTTON_UP * 2] = imageA;
    // The id array holds two entries per button state, one for each layout, hence the factor 2.
    // Every state set here other than up shares image b.
    m_imageIds[BUTTON_DOWN * 2] = imageB;
    m_imageIds[BUTTON_STATE * 2] = imageB;
    m_imageIds[BUTTON_FOURTH * 2] = imageB;
    m_state |= BUTTON_FETCH;
    AddIcon(this, kKeyboardKeyId, Centred(rect0, kKeyIconSide), Centred(rect1, kKeyIconSide), icon);
}

CKeyboardKey::CKeyboardKey(CSurf* parent, CKeyHandler* handler, const CKTRect& rect0, const CKTRect& rect1,
                           const CKTString& caption)
    : CSurfButton(parent, kKeyboardKeyId, rect0, rect1, 4), m_handler(handler)
{
    AddLabel(caption);
}

void CKeyboardKey::AddLabel(const CKTString& text)
{
    AddText(this, kKeyboardKeyId, SizeOf(m_rect[0]), SizeOf(m_rect[1]), text, kLabelColour, kKeyLabelSize,
            kKeyLabelFlags);
}

// Returns the first text child. Keys built from images have an icon instead, so they give null and
// SetLabel leaves them alone.
CSurfText* CKeyboardKey::Label()
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (CSurfText* t = dynamic_cast<CSurfText*>(c))
            return t;
    return nullptr;
}

void CKeyboardKey::SetLabel(const CKTString& text)
{
    CSurfText* t = Label();
    // An unchanged text returns early, which spares a new layout and redraw when both characters
    // of a key are the same.
    if (!t || t->m_text.Compare(text) == 0)
        return;
    t->m_text = text;
    // The width belongs to the old text, so it is cleared together with setting the changed flag.
    t->m_laidOutWidth = 0;
    t->m_state |= SURF_CONTENT_CHANGED;
    t->Invalidate();
}

int CKeyboardKey::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    (void)flags, (void)clip;
    const CKTRect& r = m_rect[layout & 1];
    // The point is relative to the key, and the right and bottom edges are outside: a key 48 wide
    // takes x from 0 to 47. A miss is reported as not handled.
    if (!IsVisible(layout) || p.x < 0 || p.y < 0 || p.x >= r.dx || p.y >= r.dy)
        return SURF_NOT_HANDLED;
    // A fade still running on the press level would overwrite the full level set next, so it is
    // stopped first, in both layouts.
    StopAnimations(ANIM_PRESS_LEVEL, LAYOUT_ANY);
    if (m_pressLevel != kButtonLevelMax) {
        m_pressLevel = kButtonLevelMax;
        Invalidate();
    }
    m_pressed = 1;
    if (m_host)
        m_host->PlayClickSound();
    // The handler comes last because it may change a lot, up to asking for the end of the whole
    // entry; no member is used after it returns.
    if (m_handler)
        m_handler->OnKeyboardKey(this);
    return SURF_HANDLED;
}

// ---- CKeyboardHeader ----

CKeyboardHeader::Geometry CKeyboardHeader::Layout(int layout, int W, int H, int textWidth)
{
    // The screen size comes from the controller (20118 on the window): any int, so the sums
    // are taken in 64 bits and each field clamped back to int.
    const int64_t w = W, h = H;
    // 400 is the least starting width. The thresholds are where the fractions first exceed it: 2/3
    // of 602 and 4/5 of 502 both give 401.
    int64_t P = 400;
    if ((layout & 1) == 0 && w >= 602)
        P = 2 * w / 3;
    else if ((layout & 1) == 1 && w >= 502)
        P = 4 * w / 5;
    // A long initial text widens the panel, up to the screen width. With w = 1280 in layout 0, P
    // starts at 853; a text of 1000 makes it 1050, and one of 2000 makes it 1280.
    const int64_t T = int64_t(std::max(textWidth, 0)) + 50;
    if (T > P)
        P = std::min(w, T);
    // For 1280 x 720 and P = 853 this gives px = 214 and py = 324, so the icon spans x 62 to 190,
    // 24 short of the panel.
    const int64_t px = w / 2 - P / 2, py = h / 2 - kPanelHeight / 2;
    auto rect = [](int64_t x, int64_t y, int64_t dx, int64_t dy) {
        return CKTRect(ClampToInt(x), ClampToInt(y), ClampToInt(dx), ClampToInt(dy));
    };
    Geometry g;
    g.panelWidth = ClampToInt(P);
    g.panel = rect(px, py, P, kPanelHeight);
    g.icon = rect(px - 152, h / 2 - 64, 128, 128);
    g.closeKey = rect(w - 58, 10, 48, 48);
    g.caption = rect(px + 10, py, w - (px + 10), kCaptionHeight);
    g.border = rect(px, py + kFieldStrip, P, kFieldStrip);
    g.background = rect(px + 2, py + kFieldStrip + 2, P - 4, kFieldStrip - 4);
    // The field is inset 10 on the left but 4 on the right. With px = 214 and P = 853 it starts at
    // 224 and is 839 wide.
    g.field = rect(px + 4 + 6, py + kFieldStrip + 4, P - 8 - 6, kFieldStrip - 8);
    return g;
}

CKeyboardHeader::CKeyboardHeader(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, CKTMSGReader* msg)
    : CSurf(parent, kKeyboardHeaderId, rect0, rect1, 0)
{
    PayloadReader in{msg};
    m_tag = in.Int();
    const CKTString caption = in.Str();
    const CKTString initial = in.Str();
    m_iconId = in.Int();
    for (int& id : m_closeImages)
        id = in.Int();
    in.TraceShort("text entry");

    // Without a font server the text counts as 0 wide and the panel keeps its base width. Both
    // layouts use the same measurement.
    const int textWidth = g_pFontServer ? g_pFontServer->GetTextExtent(kHeaderTextSize, initial, 1).width : 0;
    const Geometry g0 = Layout(0, rect0.dx, rect0.dy, textWidth);
    const Geometry g1 = Layout(1, rect1.dx, rect1.dy, textWidth);
    AddIcon(this, kKeyboardHeaderId, g0.icon, g1.icon, m_iconId);
    // The payload carries the icon first and then the two button images, while the key takes the
    // icon last, hence the index order 1, 2, 0.
    AddChild(new CKeyboardKey(this, this, g0.closeKey, g1.closeKey, m_closeImages[1], m_closeImages[2],
                              m_closeImages[0]));
    AddText(this, kKeyboardHeaderId, g0.caption, g1.caption, caption, kCaptionColour, kHeaderTextSize, 0);
    AddRect(this, kKeyboardHeaderId, g0.border, g1.border, kBorderColour, 8);
    // The background lies 2 inside the border on each side and its radius is 2 smaller, which
    // keeps the two outlines parallel round the corners.
    AddRect(this, kKeyboardHeaderId, g0.background, g1.background, kFieldBackColour, 6);
    AddChild(new CSurfEditText(this, g0.field, g1.field, initial, kHeaderTextSize));
}

void CKeyboardHeader::OnKeyboardKey(CKeyboardKey* key)
{
    (void)key;
    // Only asks: the session hides and discards the entry once the press was routed.
    if (m_host)
        m_host->RequestTextEntryEnd(m_parent, 0, CKTString());
}

void CKeyboardHeader::OnChar(int ch)
{
    if (CSurfEditText* f = Field())
        f->OnChar(ch);
}

void CKeyboardHeader::OnKey(int key)
{
    if (CSurfEditText* f = Field())
        f->OnKey(key);
}

// Tests the id before the cast. Callers must expect null, and characters or keys that arrive
// without a field are dropped.
CSurfEditText* CKeyboardHeader::Field()
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (c->m_id == kEditTextId)
            if (CSurfEditText* f = dynamic_cast<CSurfEditText*>(c))
                return f;
    return nullptr;
}

// Takes the first key among the children, which works because the constructor adds only one; a
// second key added ahead of it would be returned instead.
CKeyboardKey* CKeyboardHeader::CloseKey()
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (CKeyboardKey* k = dynamic_cast<CKeyboardKey*>(c))
            return k;
    return nullptr;
}

// ---- CKeyboardSIP ----

const int CKeyboardSIP::kRowKeys[CKeyboardSIP::kRows] = {12, 13, 11, 10};

CKeyboardSIP::CKeyboardSIP(CSurfTextEntry* entry, const CKTRect& rect0, const CKTRect& rect1, CKTMSGReader* msg)
    : CSurfGradient(entry, kKeyboardGridId, rect0, rect1), m_entry(entry)
{
    SetColors(0x505050, 0x141414);
    PayloadReader in{msg};
    const int shiftImage = in.Int();
    const int backspaceImage = in.Int();
    const CKTString caption = in.Str();
    std::vector<uint32_t> plain[kRows], shifted[kRows];
    for (int row = 0; row < kRows; ++row) {
        // Each row gives two strings, plain then shifted, and they are matched to keys by index.
        plain[row] = TextToChars(in.Str());
        shifted[row] = TextToChars(in.Str());
    }
    in.TraceShort("key grid");

    // Both layouts take these units from the width of layout 0. A width of 720 gives U = 30 and V
    // = 20.
    const int W = rect0.dx, U = W / 24, V = W / 36;
    // Per layout: a row's cell and the part of it left for its character keys.
    CKTRect rows[2][5], keysPart[2][kRows];
    const CKTRect sizes[2] = {SizeOf(rect0), SizeOf(rect1)};
    for (int L = 0; L < 2; ++L) {
        for (int row = 0; row < 5; ++row)
            rows[L][row] = CKTRect::RowCell(sizes[L], row, 5, 0);
        // Space kept free beside the characters. It must match the special keys placed below: 3U
        // for backspace and for the action key, 3V and 4U for the two shifts. The V and 2V on the
        // left of rows 1 and 2 only stagger them. At 720 wide, row 3 keeps 720 - 60 - 120 = 540
        // for its 10 keys, 54 each.
        const int left[kRows] = {0, V, 2 * V, 3 * V}, right[kRows] = {3 * U, 0, 3 * U, 4 * U};
        for (int row = 0; row < kRows; ++row) {
            const CKTRect& r = rows[L][row];
            keysPart[L][row] = CKTRect(r.x + left[row], r.y, r.dx - left[row] - right[row], r.dy);
        }
    }
    // x0 is an offset within the row, but x1 is a width, not a right edge.
    auto at = [&](int row, int x0, int x1, int L) {
        const CKTRect& r = rows[L][row];
        return CKTRect(r.x + x0, r.y, x1, r.dy);
    };
    for (int row = 0; row < kRows; ++row)
        for (int i = 0; i < kRowKeys[row]; ++i) {
            // A string shorter than its row leaves the remaining keys with 0: they are blank and
            // type nothing. Characters beyond the row's key count are ignored.
            const int ch = i < int(plain[row].size()) ? int(plain[row][size_t(i)]) : 0;
            const int sh = i < int(shifted[row].size()) ? int(shifted[row][size_t(i)]) : 0;
            CKeyboardKey* k = new CKeyboardKey(this, this, CKTRect::ColumnCell(keysPart[0][row], i, kRowKeys[row], 0),
                                               CKTRect::ColumnCell(keysPart[1][row], i, kRowKeys[row], 0), ch, sh);
            AddChild(k);
            m_keys.push_back(k);
        }
    const int w0 = sizes[0].dx, w1 = sizes[1].dx;
    m_backspace = new CKeyboardKey(this, this, at(0, w0 - 3 * U, 3 * U, 0), at(0, w1 - 3 * U, 3 * U, 1),
                                   0, 0, backspaceImage);
    m_action = new CKeyboardKey(this, this, at(2, w0 - 3 * U, 3 * U, 0), at(2, w1 - 3 * U, 3 * U, 1), caption);
    // The grid's image keys show their image as the icon, on no button images.
    m_leftShift = new CKeyboardKey(this, this, at(3, 0, 3 * V, 0), at(3, 0, 3 * V, 1), 0, 0, shiftImage);
    m_rightShift = new CKeyboardKey(this, this, at(3, w0 - 4 * U, 4 * U, 0), at(3, w1 - 4 * U, 4 * U, 1), 0, 0,
                                    shiftImage);
    // At 720 wide the space bar starts at 80 and is 720 - 80 - 150 = 490 wide.
    m_space = new CKeyboardKey(this, this, at(4, 4 * V, w0 - 4 * V - 5 * U, 0), at(4, 4 * V, w1 - 4 * V - 5 * U, 1),
                               CKTString(" "));
    for (CKeyboardKey* k : {m_backspace, m_action, m_leftShift, m_rightShift, m_space})
        AddChild(k);
}

void CKeyboardSIP::Type(int ch)
{
    // A key without a character types nothing: passing 0 on would delete the selection.
    if (m_entry && ch != 0)
        m_entry->OnChar(ch, 0);
}

void CKeyboardSIP::OnKeyboardKey(CKeyboardKey* key)
{
    if (key == m_leftShift || key == m_rightShift) {
        // Shift is a lock: it stays on until either shift key is pressed again, and typing a
        // character does not clear it.
        m_shift = !m_shift;
        for (CKeyboardKey* s : {m_leftShift, m_rightShift})
            if (HoldsChild(this, s))
                s->SetProperty(2, m_shift, kButtonFadeMs);
        // Walks the children rather than m_keys, so a key no longer in the grid is not touched.
        // The lookup in m_keys leaves out the special keys, whose characters are 0 and whose
        // captions would otherwise be blanked.
        for (CSurf* c = m_firstChild; c; c = c->m_next)
            if (CKeyboardKey* k = dynamic_cast<CKeyboardKey*>(c))
                if (std::find(m_keys.begin(), m_keys.end(), k) != m_keys.end())
                    k->SetLabel(CharText(m_shift ? k->m_shifted : k->m_char));
        return;
    }
    if (key == m_action) {
        Type(CHAR_FINISH);
        return;
    }
    // Space and backspace go straight to the field, while characters and the finish code go
    // through the entry.
    CSurfEditText* field = m_entry ? m_entry->Field() : nullptr;
    // Special keys must be caught before the last line: their own character is 0, so there they
    // would type nothing.
    if (key == m_space) {
        if (field)
            field->OnChar(' ');
        return;
    }
    if (key == m_backspace) {
        if (field)
            field->OnChar(CHAR_BACKSPACE);
        return;
    }
    Type(m_shift ? key->m_shifted : key->m_char);
}
