/*
 * Implements a modal text entry: an edit field that keeps its text as code points, and a surface
 * that slides a keyboard panel over a fading backdrop and passes characters and keys to that
 * field. An edit changes m_chars, then TextChanged rebuilds the drawn string and invalidates the
 * cached prefix widths, then Place clamps and shows the caret and highlight. Caret and anchor are
 * positions between characters; the selection is what lies between them, empty when they are
 * equal. Pointer hits and caret drawing share the same widths. The finish character edits nothing
 * and hands the text to the host.
 */
#include "ui/widgets/SurfTextEntry.h"

#include "foundation/Debug.h"
#include "graphics/FontServer.h"
#include "link/MsgReader.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfRect.h"
#include "ui/widgets/Keyboard.h"
#include "ui/widgets/SurfGradient.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

enum { kEditTextColour = 0xFFFFFF, kEditFlags = 0x11, kEditWrapMode = 3, kCaretWidth = 2 };
enum { kHighlightColour = 0xFF8080, kEditFadeMs = 250, kDisabledAlpha = 128 };
constexpr uint32_t kLastCodePoint = 0x10FFFF;

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 units of a character.
int Units(uint32_t c) { return c > 0xFFFF ? 2 : 1; }

CKTRect SizeOf(const CKTRect& r) { return CKTRect(0, 0, r.dx, r.dy); }

// Text from the controller as code points: its surrogate pairs joined, NULs dropped.
std::vector<uint32_t> CodePoints(const CKTString& text)
{
    const std::vector<uint32_t> units = TextToChars(text);
    std::vector<uint32_t> out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t c = units[i];
        if (c == 0 || c > kLastCodePoint)
            continue;
        if (IsHighSurrogate(c) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            // Each half carries ten bits above the 0x10000 base: the units D83D and DE00 give
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips the second half, which
            // would otherwise be added again.
            out.push_back(0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// True for an empty text as well, so a caller that must treat empty differently has to test for it
// first, as GetText does.
bool AllNarrow(const std::vector<uint32_t>& chars)
{
    return std::all_of(chars.begin(), chars.end(), [](uint32_t c) { return c <= 0xFF; });
}

CKTString NarrowText(const std::vector<uint32_t>& chars)
{
    std::string s(chars.begin(), chars.end());
    CKTString t(KT_NARROW);
    // The length includes the terminating NUL: "abc" is passed as 4.
    t.SetRaw(KT_NARROW, int(s.size()) + 1, s.c_str());
    return t;
}

}  // namespace

// ---- CSurfEditText ----

CSurfEditText::CSurfEditText(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, const CKTString& text,
                             int size)
    : CSurfText(parent, kEditTextId, rect0, rect1, 6), m_chars(CodePoints(text))
{
    m_colour = kEditTextColour;
    m_size = m_layoutSize[0] = m_layoutSize[1] = size;
    m_flags = kEditFlags;
    m_wrapMode = kEditWrapMode;
    AddChild(new CSurfRect(this, kEditCaretId, CKTRect(0, 0, kCaretWidth, rect0.dy),
                           CKTRect(0, 0, kCaretWidth, rect1.dy), 0xFFFFFF, 1));
    CSurfGradient* highlight =
        new CSurfGradient(this, kEditHighlightId, CKTRect(0, 0, kCaretWidth, rect0.dy), CKTRect(0, 0, kCaretWidth, rect1.dy));
    highlight->SetColors(kHighlightColour, kHighlightColour);
    highlight->SetAlpha(0, 1);
    AddChild(highlight);
    // These two come last because Focus looks up the caret bar and highlight among the children
    // and selects the whole initial text.
    TextChanged();
    Focus();
}

CSurfEditText::~CSurfEditText() = default;

// Matches the id and the class, so a child of another type under the same id is not returned. The
// result can be null, and the callers here test for it.
CSurfRect* CSurfEditText::CaretBar()
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (c->m_id == kEditCaretId)
            if (CSurfRect* r = dynamic_cast<CSurfRect*>(c))
                return r;
    return nullptr;
}

CSurfGradient* CSurfEditText::Highlight()
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (c->m_id == kEditHighlightId)
            if (CSurfGradient* g = dynamic_cast<CSurfGradient*>(c))
                return g;
    return nullptr;
}

void CSurfEditText::TextChanged()
{
    if (AllNarrow(m_chars)) {
        m_text = NarrowText(m_chars);
    } else {
        // One wchar_t per code point for drawing; GetText instead splits characters above 0xFFFF
        // into two units for the controller.
        std::wstring w(m_chars.begin(), m_chars.end());
        m_text.SetRaw(KT_WIDE, int((w.size() + 1) * sizeof(wchar_t)), w.c_str());
    }
    m_laidOutWidth = 0;
    m_state |= SURF_CONTENT_CHANGED;
    // Nothing is measured here: the next PrefixWidths call does it, so several edits in a row cost
    // one measurement. Any change to m_chars has to come through this method, or the caret would
    // be placed by the old text's widths.
    m_prefixValid = false;
}

CKTString CSurfEditText::GetText() const
{
    // Must precede the narrow test, which an empty text passes and which would make the result an
    // 8-bit string.
    if (m_chars.empty())
        return CKTString();
    if (AllNarrow(m_chars))
        return NarrowText(m_chars);
    // Wide text goes out as 16-bit units.
    std::wstring w;
    w.reserve(m_chars.size() + 8);
    for (const uint32_t c : m_chars) {
        if (c > 0xFFFF) {
            // The reverse of the joining in CodePoints: 0x1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            w.push_back(wchar_t(0xD800 + ((c - 0x10000) >> 10)));
            w.push_back(wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            w.push_back(wchar_t(c));
        }
    }
    CKTString t;
    t.SetRaw(KT_WIDE, int((w.size() + 1) * sizeof(wchar_t)), w.c_str());
    return t;
}

// The size the text is drawn at: a caret placed from any other stands inside the letters.
int CSurfEditText::MeasureSize() { return m_layoutSize[CurrentLayout() & 1]; }

const std::vector<int>& CSurfEditText::PrefixWidths()
{
    const int size = MeasureSize();
    // Size and font server belong to the cache key because either can change without an edit, for
    // instance when the current layout switches to another text size.
    if (m_prefixValid && size == m_prefixSize && g_pFontServer == m_prefixServer)
        return m_prefix;
    m_prefixValid = true;
    m_prefixSize = size;
    m_prefixServer = g_pFontServer;
    ++m_measures;
    const int n = int(m_chars.size());
    if (g_pFontServer && size > 0)
        g_pFontServer->GetPrefixWidths(size, m_chars.data(), n, 1, &m_prefix);
    else
        m_prefix.assign(size_t(n) + 1, 0);
    // Guarantees Length() + 1 entries whatever the measurement delivered, so that CharToX can
    // index every position including the one after the last character.
    if (m_prefix.size() != size_t(n) + 1)
        m_prefix.resize(size_t(n) + 1, 0);
    // XToChar may use a binary search only on sorted widths; otherwise it scans them all.
    m_prefixRising = std::is_sorted(m_prefix.begin(), m_prefix.end());
    return m_prefix;
}

// The pen's widths count a space's advance already: no extra for spaces at the end, as the
// controller's viewer adds for the space its own measure leaves out.
int CSurfEditText::CharToX(int i)
{
    if (i <= 0)
        return 0;
    i = std::min(i, Length());
    return PrefixWidths()[size_t(i)];
}

int CSurfEditText::XToChar(int x)
{
    const std::vector<int>& w = PrefixWidths();
    // The subtraction is done in 64 bits so that an extreme pointer position cannot overflow it.
    auto distance = [x](int width) { return std::abs(int64_t(width) - x); };
    if (!m_prefixRising) {
        int best = 0;
        for (int i = 1; i < int(w.size()); ++i)
            if (distance(w[size_t(i)]) < distance(w[size_t(best)]))
                best = i;
        return best;
    }
    // Rising widths: the nearest lies on either side of x; of equal widths the first counts.
    const auto at = std::lower_bound(w.begin(), w.end(), x);
    // x lies at or left of the first width, so there is no lower neighbour to compare with.
    if (at == w.begin())
        return 0;
    const int below = *(at - 1);
    // With widths 0, 10, 22, x = 14 is 4 from 10 and 8 from 22 and gives position 1; at x = 16
    // both are 6 away and the lower one wins. The second search finds the first of equal widths:
    // with 0, 10, 10, 25, x = 12 gives position 1, not 2.
    if (at == w.end() || distance(below) <= distance(*at))
        return int(std::lower_bound(w.begin(), w.end(), below) - w.begin());
    return int(at - w.begin());
}

void CSurfEditText::UpdateCaret(int layout)
{
    const int L = layout & 1;
    const int h = m_rect[L].dy;
    if (CSurfGradient* hl = Highlight()) {
        if (m_caret != m_anchor) {
            const int x0 = CharToX(std::min(m_caret, m_anchor)), x1 = CharToX(std::max(m_caret, m_anchor));
            hl->SetRect(L, CKTRect(x0, 0, x1 - x0, h), 1);
            // While the field has focus, a running fade keeps control of the alpha; setting it on
            // each caret move would disturb the fade.
            if (!m_focused || !hl->FindAnimationByKey(ANIM_ALPHA))
                hl->SetAlpha(m_focused ? kEditHighlightAlpha : 0, 1);
        } else {
            // A fade still running would show the last selection again.
            hl->StopAnimations(ANIM_ALPHA, LAYOUT_ANY);
            hl->SetAlpha(0, 1);
        }
    }
    // One pixel to the left centres the 2-pixel bar on the boundary: at width 10 it covers 9 to
    // 11.
    if (CSurfRect* caret = CaretBar())
        caret->SetRect(L, CKTRect(CharToX(m_caret) - 1, 0, kCaretWidth, h), 1);
}

void CSurfEditText::Clamp()
{
    // n itself is a valid position, the one after the last character.
    const int n = Length();
    m_caret = std::clamp(m_caret, 0, n);
    m_anchor = std::clamp(m_anchor, 0, n);
}

void CSurfEditText::Place()
{
    Clamp();
    UpdateCaret(CurrentLayout());
    Invalidate();
}

void CSurfEditText::Focus()
{
    if (m_focused)
        return;
    m_focused = 1;
    // Anchor at the start and caret at the end select everything, so the first character typed
    // replaces the old text. A press on the field sets m_focused directly and so avoids this.
    m_anchor = 0;
    m_caret = Length();
    Place();
    if (CSurfRect* caret = CaretBar())
        caret->FadeTo(255, kEditFadeMs);
    if (CSurfGradient* hl = Highlight(); hl && m_caret != m_anchor)
        hl->FadeTo(kEditHighlightAlpha, kEditFadeMs);
}

void CSurfEditText::Unfocus()
{
    if (!m_focused)
        return;
    m_focused = 0;
    if (CSurfRect* caret = CaretBar())
        caret->FadeTo(0, kEditFadeMs);
    if (CSurfGradient* hl = Highlight())
        hl->FadeTo(0, kEditFadeMs);
    Place();
}

void CSurfEditText::SetEnabled(int enabled)
{
    // Reduced to 0 or 1 first, so that another nonzero value on an enabled field counts as no
    // change and starts no fade.
    enabled = enabled ? 1 : 0;
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    FadeTo(enabled ? 255 : kDisabledAlpha, kEditFadeMs);
}

bool CSurfEditText::RemoveSelection()
{
    Clamp();
    if (m_caret == m_anchor)
        return false;
    const int lo = std::min(m_caret, m_anchor), hi = std::max(m_caret, m_anchor);
    m_chars.erase(m_chars.begin() + lo, m_chars.begin() + hi);
    // Both ends collapse to the lower one: anchor 4 and caret 1 remove characters 1 to 3 and leave
    // both at 1. Marking the text modified and calling Place is left to OnChar.
    m_caret = m_anchor = lo;
    TextChanged();
    return true;
}

// OnChar calls this after RemoveSelection, so m_chars and m_text no longer contain the text being
// replaced.
bool CSurfEditText::Fits(uint32_t ch)
{
    // The string's own bound: 8-bit texts up to 19999 characters, wide ones up to 4999 units
    // (what goes out in 20208).
    if (AllNarrow(m_chars) && ch <= 0xFF) {
        if (Length() + 1 > CKTString::kMaxNarrow)
            return false;
    } else {
        // Counted in 16-bit units, since a character above 0xFFFF takes two of them in the
        // outgoing text.
        int units = Units(ch);
        for (const uint32_t c : m_chars)
            units += Units(c);
        if (units > CKTString::kMaxWide)
            return false;
    }
    const int size = MeasureSize();
    // Without a way to measure, only the length limits above apply.
    if (!g_pFontServer || size <= 0)
        return true;
    // The text measured as a line, as the "W" is: caret positions leave out its padding.
    const int wide = g_pFontServer->GetTextExtent(size, CKTString("W"), 1).width;
    // The room kept free is one "W", whatever character is coming: a field 200 wide with a "W" of
    // 14 accepts another character while the present text measures at most 186.
    return int64_t(m_rect[CurrentLayout() & 1].dx) - wide >= g_pFontServer->GetTextExtent(size, m_text, 1).width;
}

void CSurfEditText::OnChar(int ch)
{
    if (ch < 0 || uint32_t(ch) > kLastCodePoint) {
        // An invalid value also discards a waiting first half, so it cannot pair with a later
        // unit.
        m_pendingHigh = 0;
        return;
    }
    uint32_t c = uint32_t(ch);
    // A character above 0xFFFF comes as two units: the pair is one character, and half of one
    // is never kept.
    if (IsHighSurrogate(c)) {
        m_pendingHigh = c;
        return;
    }
    if (IsLowSurrogate(c)) {
        if (!m_pendingHigh)
            return;
        c = 0x10000 + ((m_pendingHigh - 0xD800) << 10) + (c - 0xDC00);
    }
    m_pendingHigh = 0;
    // These return before RemoveSelection, so they leave a selection intact.
    if (c == CHAR_TAB || c == CHAR_IGNORED)
        return;
    const bool removed = RemoveSelection();
    // A zero only deletes the selection; with none there is nothing to do, and the text is not
    // marked modified.
    if (c == 0) {
        if (!removed)
            return;
    } else if (c == CHAR_BACKSPACE) {
        // Over a selection the selection alone goes.
        if (!removed && m_caret > 0) {
            m_chars.erase(m_chars.begin() + (m_caret - 1));
            --m_caret;
        }
    } else if (Fits(c)) {
        m_chars.insert(m_chars.begin() + m_caret, c);
        ++m_caret;
    } else if (!removed) {
        // If a selection was removed but the character does not fit, the text has still changed,
        // so control goes on to the update below.
        return;
    }
    m_anchor = m_caret;
    TextChanged();
    m_modified = 1;
    Place();
}

void CSurfEditText::OnKey(int key)
{
    // A key arriving between two halves of a pair drops the first half.
    m_pendingHigh = 0;
    Clamp();
    switch (key) {
    case KEY_DELETE:
        if (m_caret < Length()) {
            m_chars.erase(m_chars.begin() + m_caret);
            TextChanged();
            m_modified = 1;
        }
        break;
    case KEY_RIGHT:
        // A selection is first left at its right end and the step is then added: from 2..5 in a
        // longer text the caret goes to 6. Left mirrors this and goes to 1.
        if (m_caret != m_anchor)
            m_caret = std::max(m_caret, m_anchor);
        m_caret = std::min(m_caret + 1, Length());
        m_anchor = m_caret;
        break;
    case KEY_LEFT:
        if (m_caret != m_anchor)
            m_caret = std::min(m_caret, m_anchor);
        m_caret = std::max(m_caret - 1, 0);
        m_anchor = m_caret;
        break;
    default:
        return;
    }
    // The anchor of a selection may now lie past the shortened text.
    Place();
}

int CSurfEditText::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    (void)flags, (void)clip;
    const CKTRect& r = m_rect[layout & 1];
    if (!m_enabled || p.x < 0 || p.y < 0 || p.x >= r.dx || p.y >= r.dy)
        return SURF_NOT_HANDLED;
    if (!m_focused) {
        m_focused = 1;
        if (CSurfRect* caret = CaretBar())
            caret->FadeTo(255, kEditFadeMs);
    }
    // Caret and anchor start together; moves then shift only the caret, which makes the anchor the
    // fixed end of the selection.
    m_caret = m_anchor = XToChar(p.x);
    m_dragging = 1;
    Place();
    return SURF_HANDLED;
}

int CSurfEditText::OnPointerMove(int layout, SurfPoint p, int flags)
{
    (void)flags;
    if (m_dragging) {
        const int c = XToChar(p.x);
        // The same position needs no new layout or redraw. There is no bounds test while dragging,
        // so the selection goes on following a pointer outside the field.
        if (c == m_caret)
            return SURF_HANDLED;
        m_caret = c;
        Place();
    }
    const CKTRect& r = m_rect[layout & 1];
    const bool inside = p.x >= 0 && p.y >= 0 && p.x < r.dx && p.y < r.dy;
    if (inside != bool(m_hovering)) {
        m_hovering = inside;
        return SURF_HANDLED;
    }
    return SURF_NOT_HANDLED;
}

int CSurfEditText::OnPointerUp(int layout, SurfPoint p, int flags)
{
    (void)flags;
    const bool pressed = m_dragging;
    // Cleared before the bounds test, so a release outside the field also ends the drag and keeps
    // the selection of the last move.
    m_dragging = 0;
    const CKTRect& r = m_rect[layout & 1];
    // A release whose press began elsewhere selects nothing.
    if (!pressed || p.x < 0 || p.y < 0 || p.x >= r.dx || p.y >= r.dy)
        return SURF_NOT_HANDLED;
    m_caret = XToChar(p.x);
    Place();
    return SURF_HANDLED;
}

int CSurfEditText::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    LogDebug("edit field: message %d names it, refused\n", msg ? msg->GetMsgId() : 0);
    return 0;
}

// ---- CSurfTextEntry ----

CSurfTextEntry::CSurfTextEntry(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, CKTMSGReader* msg)
    : CSurf(parent, kTextEntryId, rect0, rect1, 0)
{
    CSurfRect* backdrop = new CSurfRect(this, kTextEntryBackdropId, SizeOf(rect0), SizeOf(rect1), 0, 1);
    backdrop->SetAlpha(0, 1);
    AddChild(backdrop);
    // One screen below, until Slide brings it up.
    CKTRect below0 = SizeOf(rect0), below1 = SizeOf(rect1);
    // Shifted down by its own height: on a screen 600 high the panel waits at y 600.
    below0.Offset(0, rect0.dy);
    below1.Offset(0, rect1.dy);
    CKeyboardHeader* header = new CKeyboardHeader(this, below0, below1, msg);
    m_tag = header->ResultTag();
    AddChild(header);
}

CSurfTextEntry::~CSurfTextEntry() { RemoveAllChildren(); }

CSurfRect* CSurfTextEntry::Backdrop()
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (c->m_id == kTextEntryBackdropId)
            if (CSurfRect* r = dynamic_cast<CSurfRect*>(c))
                return r;
    return nullptr;
}

CKeyboardHeader* CSurfTextEntry::Header()
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (c->m_id == kKeyboardHeaderId)
            if (CKeyboardHeader* h = dynamic_cast<CKeyboardHeader*>(c))
                return h;
    return nullptr;
}

CSurfEditText* CSurfTextEntry::Field()
{
    CKeyboardHeader* h = Header();
    return h ? h->Field() : nullptr;
}

void CSurfTextEntry::Slide(int layout, int hide)
{
    const int L = layout & 1;
    const CKTRect S = GetSizeRect(L);
    // With a height of 600, showing runs from y 600 to 0 and hiding from 0 to 600.
    CKTRect start = S, end = S;
    if (hide)
        end.Offset(0, S.dy);
    else
        start.Offset(0, S.dy);
    if (CKeyboardHeader* h = Header()) {
        // Puts the panel at the starting position at once instead of leaving it where it was until
        // the animation moves it.
        h->SetRect(L, start, 1);
        h->AnimateRect(L, ANIM_RECT, start, end, 0, kTextEntrySlideMs, 0, CURVE_LINEAR, 0);
    }
    if (CSurfRect* b = Backdrop())
        b->FadeTo(hide ? 0 : kTextEntryBackdropAlpha, kTextEntrySlideMs);
}

void CSurfTextEntry::OnChar(int ch, int flags)
{
    (void)flags;
    CSurfEditText* field = Field();
    if (ch == CHAR_FINISH) {
        // A missing panel or an empty field still ends the entry, with an empty text.
        const CKTString text = field && field->Length() > 0 ? field->GetText() : CKTString();
        if (m_host)
            m_host->RequestTextEntryEnd(this, 1, text);
        return;
    }
    if (field)
        field->OnChar(ch);
}

void CSurfTextEntry::OnKey(int key, int flags)
{
    (void)flags;
    if (CSurfEditText* field = Field())
        field->OnKey(key);
}

int CSurfTextEntry::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    CSurf::OnPointerDown(layout, p, flags, clip);
    // Remembered so that OnPointerUp claims just the release that belongs to this press.
    m_pressTaken = true;
    return SURF_HANDLED;
}

int CSurfTextEntry::OnPointerUp(int layout, SurfPoint p, int flags)
{
    const int r = CSurf::OnPointerUp(layout, p, flags);
    if (m_pressTaken) {
        m_pressTaken = false;
        return SURF_HANDLED;
    }
    return r;
}

void CSurfTextEntry::Focus()
{
    if (CSurfEditText* field = Field())
        field->Focus();
}
