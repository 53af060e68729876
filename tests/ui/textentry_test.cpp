// The text entry: the edit field's editing and pointer selection against DejaVu Sans' widths,
// the keyboard panel's geometry and keys, the key grid from a payload, and whole sessions
// against the test controller (20132, typing, Return, the close key, 20133, removal by
// messages, races with Return).
#include <gtest/gtest.h>

#include "TestController.h"
#include "fake_surface_host.h"
#include "foundation/TempDir.h"
#include "graphics/FontServer.h"
#include "graphics/bitmap_font_util.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/FontSelect.h"
#include "graphics/text/KTFontServer.h"
#include "graphics/text/PlatformFontServer.h"
#include "graphics/text_util.h"
#include "session_display.h"
#include "store_test_util.h"
#include "textentry_test_util.h"
#include "ui/SurfImageStore.h"
#include "ui/SurfRect.h"
#include "ui/TextEntrySession.h"
#include "ui/widgets/Keyboard.h"
#include "ui/widgets/SurfTextEntry.h"
#include "ui_test_util.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

UiTime TestClock::now{1000000u, 0};

namespace {

// DejaVu Sans through the FreeType server as the process's font server, for one test.
class DejaVu {
public:
    DejaVu()
    {
        const std::string font = FindFontFile("DejaVu Sans");
        if (font.empty())
            return;
        CFT_FontServer* ft = new CFT_FontServer();
        ft->SetFont(font.c_str());
        m_saved = g_pFontServer;
        g_pFontServer = ft;
        m_ok = true;
    }
    ~DejaVu()
    {
        if (!m_ok)
            return;
        delete g_pFontServer;
        g_pFontServer = m_saved;
    }
    bool Ok() const { return m_ok; }

private:
    CFontServer* m_saved = nullptr;
    bool m_ok = false;
};

int Width(int size, const std::u32string& text)
{
    std::vector<uint32_t> chars(text.begin(), text.end());
    return g_pFontServer->GetCharsExtent(size, chars.data(), int(chars.size()), 1).width;
}

CKTString Narrow(const char* s) { return CKTString(s); }

// A host that keeps what entries ask when they want to end.
class EntryHost : public CFakeSurfaceHost {
public:
    using CFakeSurfaceHost::CFakeSurfaceHost;
    struct Ask {
        CSurf* entry;
        int result;
        std::wstring text;
    };
    void RequestTextEntryEnd(CSurf* entry, int result, const CKTString& text) override
    {
        CKTString t(text);
        asks.push_back(Ask{entry, result, t.ToWide() ? std::wstring(t.GetWide()) : std::wstring()});
    }
    std::vector<Ask> asks;
};

std::u32string Text(const CSurfEditText* f) { return std::u32string(f->Chars().begin(), f->Chars().end()); }

class EditFieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!font.Ok())
            GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    CSurfEditText* Field(const CKTString& text, int width = 600)
    {
        return host.Adopt(new CSurfEditText(host.Root(), CKTRect(10, 10, width, 28), CKTRect(10, 10, width, 28), text,
                                            24));
    }
    DejaVu font;
    EntryHost host{1024, 576};
};

// One step of an edit sequence: a character, a key, or a press, move or release at the x of a
// caret position.
struct Step {
    enum Kind { Char, Key, Press, Move, Release } kind;
    int value;
};
Step C(int c) { return Step{Step::Char, c}; }
Step K(int k) { return Step{Step::Key, k}; }
Step Press(int pos) { return Step{Step::Press, pos}; }
Step Move(int pos) { return Step{Step::Move, pos}; }
Step Release(int pos) { return Step{Step::Release, pos}; }

struct EditCase {
    const char* name;
    const char* initial;
    std::vector<Step> steps;
    std::u32string text;
    int caret, anchor;
};

TEST_F(EditFieldTest, EditSequences)
{
    const EditCase cases[] = {
        {"the initial text is all selected", "hello", {}, U"hello", 5, 0},
        {"the first character replaces it", "hello", {C('a')}, U"a", 1, 1},
        {"backspace at 0 removes nothing", "abc", {K(KEY_LEFT), C(8)}, U"abc", 0, 0},
        {"backspace over a selection from 0", "abc", {C(8)}, U"", 0, 0},
        {"backspace over a selection from 2 removes just it", "abcdef", {Press(2), Move(4), Release(4), C(8)},
         U"abef", 2, 2},
        {"backspace before the caret", "abc", {K(KEY_RIGHT), C(8), C(8)}, U"a", 1, 1},
        {"forward delete at the end", "abc", {K(KEY_RIGHT), K(KEY_DELETE)}, U"abc", 3, 3},
        {"forward delete keeps a selection, within the text", "abcd", {Press(4), Move(2), K(KEY_DELETE)}, U"abd", 2, 3},
        {"forward delete then a character replaces what is left selected", "abcd",
         {Press(4), Move(2), K(KEY_DELETE), C('x')}, U"abx", 3, 3},
        {"right collapses to the end, then moves", "abcd", {Press(1), Move(3), Release(3), K(KEY_RIGHT)}, U"abcd", 4, 4},
        {"left collapses to the start, then moves", "abcd", {Press(1), Move(3), Release(3), K(KEY_LEFT)}, U"abcd", 0,
         0},
        {"arrows stop at both ends", "ab", {K(KEY_LEFT), K(KEY_LEFT), K(KEY_RIGHT), K(KEY_RIGHT), K(KEY_RIGHT)}, U"ab",
         2, 2},
        {"up, down and other keys do nothing", "ab", {K(KEY_UP), K(KEY_DOWN), K(65)}, U"ab", 2, 0},
        {"tab and 16 are ignored, the selection stays", "abc", {C(9), C(16)}, U"abc", 3, 0},
        {"0 only removes the selection", "abc", {C(0)}, U"", 0, 0},
        {"inserting in the middle", "ac", {K(KEY_LEFT), K(KEY_RIGHT), C('b')}, U"abc", 2, 2},
        {"a surrogate pair is one character", "ab", {K(KEY_RIGHT), C(0xD83D), C(0xDE00), K(KEY_LEFT), C('x')},
         U"abx\U0001F600", 3, 3},
        {"deleted as one, backwards and forwards", "ab",
         {K(KEY_RIGHT), C(0xD83D), C(0xDE00), C(8), C(0xD83D), C(0xDE00), K(KEY_LEFT), K(KEY_DELETE)}, U"ab", 2, 2},
        {"half a pair is never kept", "", {C(0xDE00), C(0xD83D), C('x'), C(0xD83D), K(KEY_LEFT), C(0xDE00)}, U"x", 0, 0},
        {"a whole code point counts as one", "", {C(0x1F600), C(8)}, U"", 0, 0},
        {"press, drag and release select a range", "abcdef", {Press(1), Move(3), Release(4)}, U"abcdef", 4, 1},
        {"a drag back selects before the press", "abcdef", {Press(4), Move(2), Release(1)}, U"abcdef", 1, 4},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSurfEditText* f = Field(Narrow(c.initial));
        for (const Step& s : c.steps) {
            ClipStack clip;
            clip.Reset(CKTRect(0, 0, 1024, 576));
            const SurfPoint p{s.kind >= Step::Press ? f->CharToX(s.value) : 0, 14};
            switch (s.kind) {
            case Step::Char: f->OnChar(s.value); break;
            case Step::Key: f->OnKey(s.value); break;
            case Step::Press: EXPECT_EQ(SURF_HANDLED, f->OnPointerDown(0, p, 0, clip)); break;
            case Step::Move: f->OnPointerMove(0, p, 0); break;
            case Step::Release: EXPECT_EQ(SURF_HANDLED, f->OnPointerUp(0, p, 0)); break;
            }
        }
        EXPECT_EQ(c.text, Text(f));
        EXPECT_EQ(c.caret, f->Caret());
        EXPECT_EQ(c.anchor, f->Anchor());
        // What the text surf draws is the same text.
        CKTString drawn(f->m_text);
        ASSERT_TRUE(drawn.ToWide());
        EXPECT_EQ(std::wstring(c.text.begin(), c.text.end()), std::wstring(drawn.GetWide()));
    }
}

TEST_F(EditFieldTest, APropertyRecordNamingTheFieldIsRefused)
{
    CSurfEditText* f = Field(Narrow("abc"));
    MsgBuilder m(20117);
    m.I32(kEditTextId).Str("other").Colour(0xFF).Byte(30).Byte(0).Byte(0).Byte(0);
    CKTMSGReader* r = m.View();
    r->GetInt32();
    EXPECT_EQ(0, f->UpdateFromMessage(r, 0));
    EXPECT_EQ(U"abc", Text(f));
    EXPECT_EQ(0, f->m_text.Compare("abc"));
    EXPECT_EQ(24, f->m_layoutSize[0]);
}

TEST_F(EditFieldTest, ModifiedAfterTheFirstChangeOnly)
{
    CSurfEditText* f = Field(Narrow("abc"));
    f->OnKey(KEY_RIGHT);
    f->OnChar(9);
    EXPECT_FALSE(f->IsModified());
    f->OnChar('d');
    EXPECT_TRUE(f->IsModified());
}

TEST_F(EditFieldTest, TheTextGoesOutNarrowUntilACharacterNeedsMore)
{
    CSurfEditText* f = Field(Narrow(""));
    CKTString empty = f->GetText();
    EXPECT_TRUE(empty.IsWide() && empty.IsEmpty());
    f->OnChar('a');
    EXPECT_TRUE(f->GetText().IsNarrow());
    f->OnChar(0xE9);
    EXPECT_TRUE(f->GetText().IsNarrow());
    f->OnChar(0x20AC);
    f->OnChar(0xD83D);
    f->OnChar(0xDE00);
    CKTString t = f->GetText();
    ASSERT_TRUE(t.IsWide());
    // 16-bit units: the character above 0xFFFF as its surrogate pair.
    EXPECT_EQ(std::wstring(L"a\u00E9\u20AC") + wchar_t(0xD83D) + wchar_t(0xDE00), std::wstring(t.GetWide()));
    CKTMSG m(0, 20208, 16);
    m.AddString(t);
    m.Rewind();
    CKTString back = m.GetString();
    EXPECT_EQ(0, back.Compare(t));

    // A pair in the controller's text is one character too.
    CKTString wide;
    wide.SetRaw(KT_WIDE, 4 * int(sizeof(wchar_t)), (std::wstring(L"x") + wchar_t(0xD83D) + wchar_t(0xDE00)).c_str());
    CSurfEditText* g = Field(wide);
    EXPECT_EQ(U"x\U0001F600", Text(g));
    EXPECT_EQ(0, g->GetText().Compare(wide));
}

TEST_F(EditFieldTest, CaretPositionsFollowTheFontsWidthsAtTheDrawnSize)
{
    CSurfEditText* f = Field(Narrow("Wa b  "));
    ASSERT_TRUE(f->IsFocused());
    const std::u32string t = U"Wa b  ";
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(Width(24, t.substr(0, size_t(i))), f->CharToX(i)) << i;
    // Each space at the end moves the caret by its advance and nothing more.
    ASSERT_GT(Width(24, U" "), 0);
    EXPECT_EQ(Width(24, U" "), f->CharToX(5) - f->CharToX(4));
    EXPECT_EQ(Width(24, U" "), f->CharToX(6) - f->CharToX(5));
    EXPECT_EQ(f->CharToX(6), f->CharToX(60));
    EXPECT_EQ(0, f->CharToX(-3));
    // The caret bar sits one pixel left of its position; the selection spans 0..6.
    EXPECT_EQ(CKTRect(f->CharToX(6) - 1, 0, 2, 28), f->CaretBar()->GetRect(0));
    EXPECT_EQ(CKTRect(0, 0, f->CharToX(6), 28), f->Highlight()->GetRect(0));
    // The focus does not change the measure.
    f->Unfocus();
    EXPECT_EQ(Width(24, U"Wa"), f->CharToX(2));
}

TEST_F(EditFieldTest, APointNearestToACaretPositionTiesToTheSmaller)
{
    CSurfEditText* f = Field(Narrow("abcdefghij"));
    const std::u32string text = U"abcdefghij";
    std::vector<int> w;
    for (int i = 0; i <= 10; ++i)
        w.push_back(Width(24, text.substr(0, size_t(i))));
    int tie = -1;
    for (int i = 0; i < 10 && tie < 0; ++i)
        if ((w[size_t(i)] + w[size_t(i) + 1]) % 2 == 0 && w[size_t(i) + 1] > w[size_t(i)])
            tie = i;
    ASSERT_GE(tie, 0) << "no two neighbours of even sum";
    const int mid = (w[size_t(tie)] + w[size_t(tie) + 1]) / 2;
    EXPECT_EQ(tie, f->XToChar(mid));
    EXPECT_EQ(tie + 1, f->XToChar(mid + 1));
    EXPECT_EQ(tie, f->XToChar(mid - 1));
    EXPECT_EQ(0, f->XToChar(-50));
    EXPECT_EQ(10, f->XToChar(100000));
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(i, f->XToChar(w[size_t(i)])) << i;
}

TEST_F(EditFieldTest, AFullFieldRefusesCharactersAndWidthsAreMeasuredOncePerChange)
{
    CSurfEditText* f = Field(Narrow(""), 120);
    const int limit = 120 - Width(24, U"W");
    for (int i = 0; i < 40; ++i)
        f->OnChar('m');
    const std::u32string full = Text(f);
    ASSERT_FALSE(full.empty());
    // The last character went in while the text was still within the width less one "W".
    EXPECT_GT(Width(24, full), limit);
    EXPECT_LE(Width(24, full.substr(0, full.size() - 1)), limit);
    const int measures = f->MeasureCount();
    f->OnChar('m');
    EXPECT_EQ(full, Text(f));
    EXPECT_FALSE(f->GetText().IsWide());
    // Moves over an unchanged text measure nothing again.
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, 1024, 576));
    f->OnPointerDown(0, SurfPoint{3, 5}, 0, clip);
    for (int x = 0; x < 120; x += 7)
        f->OnPointerMove(0, SurfPoint{x, 5}, 0);
    f->OnPointerUp(0, SurfPoint{50, 5}, 0);
    EXPECT_EQ(measures, f->MeasureCount());
    // A character typed over a selection replaces it when what is left has room.
    f->OnPointerDown(0, SurfPoint{f->CharToX(1), 5}, 0, clip);
    f->OnPointerUp(0, SurfPoint{f->CharToX(3), 5}, 0);
    ASSERT_EQ(3, f->Caret());
    ASSERT_EQ(1, f->Anchor());
    f->OnChar('W');
    EXPECT_EQ(full.substr(0, 1) + U"W" + full.substr(3), Text(f));
}

// The full-field check measures the text as a line, as it measures the "W" (with the default
// server a line's measure pads the pen's advance), not to the caret's place after it; the
// bitmap font set measures only through its text extents.
TEST(EditFieldFull, TheTextIsMeasuredAsALine)
{
    ScopedTmpDir tmp;
    if (FindFontFile("DejaVu Sans").empty())
        GTEST_SKIP() << "DejaVu Sans is not installed";
    const TestFont bitmap24 = MakeFont(24, 0);
    WriteSet(GetBitmapFontPath().GetNarrow(), SetData({&bitmap24}), 1);
    CKTFontServer* bitmap = new CKTFontServer();
    ASSERT_EQ(1, bitmap->LoadFonts(0));
    CFontServer* const servers[] = {new CmacFontServer(), bitmap};
    CFontServer* saved = g_pFontServer;
    for (CFontServer* server : servers) {
        SCOPED_TRACE(server == bitmap ? "bitmap set" : "default server");
        g_pFontServer = server;
        auto extent = [&](const std::string& text) {
            return server->GetTextExtent(24, CKTString(text.c_str()), 1).width;
        };
        if (extent("W") == 0)
            continue;  // no default face
        // Room for exactly twelve "m": the twelfth goes in, the thirteenth finds the line 2 px
        // too wide.
        const std::string twelve(12, 'm');
        const int width = extent(twelve) - 2 + extent("W");
        EntryHost host{1024, 576};
        const CKTRect r(10, 10, width, 28);
        CSurfEditText* f = host.Adopt(new CSurfEditText(host.Root(), r, r, Narrow(""), 24));
        for (int i = 0; i < 40; ++i)
            f->OnChar('m');
        EXPECT_EQ(12, f->Length());
        if (server != bitmap)
            EXPECT_GE(extent(twelve) - f->CharToX(12), 3) << "the caret after the text stands before the line's padding";
        else
            EXPECT_EQ(extent(twelve), f->CharToX(12));
    }
    g_pFontServer = saved;
    for (CFontServer* server : servers)
        delete server;
}

TEST_F(EditFieldTest, PointerOutsideOrDisabledIsNotTaken)
{
    CSurfEditText* f = Field(Narrow("abc"), 200);
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, 1024, 576));
    EXPECT_EQ(SURF_NOT_HANDLED, f->OnPointerDown(0, SurfPoint{200, 5}, 0, clip));
    EXPECT_EQ(SURF_NOT_HANDLED, f->OnPointerDown(0, SurfPoint{5, -1}, 0, clip));
    // A release whose press was elsewhere changes nothing.
    EXPECT_EQ(SURF_NOT_HANDLED, f->OnPointerUp(0, SurfPoint{5, 5}, 0));
    EXPECT_EQ(3, f->Caret());
    EXPECT_EQ(0, f->Anchor());
    f->SetEnabled(0);
    EXPECT_EQ(SURF_NOT_HANDLED, f->OnPointerDown(0, SurfPoint{5, 5}, 0, clip));
    // Hovering: entering and leaving are taken once each.
    EXPECT_EQ(SURF_HANDLED, f->OnPointerMove(0, SurfPoint{5, 5}, 0));
    EXPECT_EQ(SURF_NOT_HANDLED, f->OnPointerMove(0, SurfPoint{6, 5}, 0));
    EXPECT_EQ(SURF_HANDLED, f->OnPointerMove(0, SurfPoint{500, 5}, 0));
}

TEST(PrefixWidths, TheDefaultServerGivesThePenAfterEachCharacterInOnePass)
{
    CmacFontServer platform;
    const std::u32string text = U"Hello, wide world 123";
    std::vector<uint32_t> chars(text.begin(), text.end());
    std::vector<int> widths;
    platform.GetPrefixWidths(25, chars.data(), int(chars.size()), 1, &widths);
    ASSERT_EQ(chars.size() + 1, widths.size());
    EXPECT_EQ(0, widths[0]);
    if (platform.GetCharsExtent(25, chars.data(), int(chars.size()), 1).width == 0)
        GTEST_SKIP() << "no default face";
    // A line's measure pads its advances with a tenth of the size and 2.5 before it is cut to
    // the pixel; the pen is not padded. Each prefix as measured alone less that, but for
    // kerning across the cut.
    const int pad = CmacFontServer::GetCorrectedSize(25) / 10 + 2;
    auto alone = [&](int from, int to) {
        return platform.GetCharsExtent(25, chars.data() + from, to - from, 1).width - pad;
    };
    for (size_t i = 1; i <= chars.size(); ++i)
        EXPECT_NEAR(alone(0, int(i)), widths[i], 1) << i;
    EXPECT_EQ(alone(0, int(chars.size())), widths.back());
    // In a text of several lines each line starts at the left again.
    chars[5] = 10;
    platform.GetPrefixWidths(25, chars.data(), int(chars.size()), 1, &widths);
    for (size_t i = 1; i <= 5; ++i)
        EXPECT_NEAR(alone(0, int(i)), widths[i], 1) << i;
    EXPECT_EQ(0, widths[6]);
    for (size_t i = 7; i <= chars.size(); ++i)
        EXPECT_NEAR(alone(6, int(i)), widths[i], 1) << i;
}

// ---- the panel

struct PanelCase {
    int layout, W, H, textWidth, panel;
};

TEST(KeyboardHeader, PanelWidths)
{
    const PanelCase cases[] = {
        {0, 1024, 576, 100, 682},  {0, 1024, 576, 632, 682}, {0, 1024, 576, 640, 690}, {1, 576, 1024, 100, 460},
        {1, 500, 800, 0, 400},     {0, 601, 400, 100, 400},  {0, 602, 400, 100, 401},  {0, 600, 400, 500, 550},
        {0, 600, 400, 700, 600},   {1, 1024, 576, 100, 819},
    };
    for (const PanelCase& c : cases) {
        const CKeyboardHeader::Geometry g = CKeyboardHeader::Layout(c.layout, c.W, c.H, c.textWidth);
        EXPECT_EQ(c.panel, g.panelWidth) << c.layout << " " << c.W << " " << c.textWidth;
        EXPECT_EQ(CKTRect(c.W / 2 - c.panel / 2, c.H / 2 - 36, c.panel, 72), g.panel);
    }
    const CKeyboardHeader::Geometry g = CKeyboardHeader::Layout(0, 1024, 576, 100);
    EXPECT_EQ(CKTRect(19, 224, 128, 128), g.icon);
    EXPECT_EQ(CKTRect(966, 10, 48, 48), g.closeKey);
    EXPECT_EQ(CKTRect(181, 252, 843, 24), g.caption);
    EXPECT_EQ(CKTRect(171, 288, 682, 36), g.border);
    EXPECT_EQ(CKTRect(173, 290, 678, 32), g.background);
    EXPECT_EQ(CKTRect(181, 292, 668, 28), g.field);
}

TEST(KeyboardHeader, ScreensOfAnySizeKeepThePanelOnScreen)
{
    // The controller sets the window's size: widths whose thirds and fifths pass int.
    for (int layout : {0, 1})
        for (int W : {1073741824, INT32_MAX})
            for (int H : {576, INT32_MAX}) {
                SCOPED_TRACE(testing::Message() << layout << " " << W << " " << H);
                const CKeyboardHeader::Geometry g = CKeyboardHeader::Layout(layout, W, H, 100);
                const int64_t P = layout == 0 ? 2 * int64_t(W) / 3 : 4 * int64_t(W) / 5;
                EXPECT_EQ(P, g.panelWidth);
                EXPECT_EQ(W / 2 - P / 2, g.panel.x);
                EXPECT_LT(g.panel.GetRight(), W);
                EXPECT_EQ(int64_t(W) - 1, g.caption.GetRight());
                EXPECT_EQ(W - 58, g.closeKey.x);
                EXPECT_EQ(P - 14, g.field.dx);
            }
    // A negative width gives a panel as wide as the screen allows, clamped into int.
    const CKeyboardHeader::Geometry g = CKeyboardHeader::Layout(0, INT32_MIN, INT32_MIN, 1000);
    EXPECT_EQ(INT32_MIN, g.panelWidth);
    EXPECT_EQ(INT32_MIN, g.closeKey.x);
    EXPECT_EQ(INT32_MIN, g.field.dx);
}

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!font.Ok())
            GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    CSurfTextEntry* Entry(const CKTMSG& m)
    {
        CKTMSG copy(m);
        CKTMSGReader r = copy.Reader();
        return host.Adopt(
            new CSurfTextEntry(host.Root(), CKTRect(0, 0, 1024, 576), CKTRect(0, 0, 576, 1024), &r));
    }
    DejaVu font;
    EntryHost host{1024, 576};
};

TEST_F(EntryTest, BuiltFromThePayloadOneScreenBelow)
{
    CKTMSG m(0, 20132, 64);
    WriteEntryPayload(m, 42, "Your name", Narrow("Anna"));
    CSurfTextEntry* e = Entry(m);
    EXPECT_EQ(1, e->m_id);
    EXPECT_EQ(42, e->ResultTag());
    CSurfRect* backdrop = e->Backdrop();
    ASSERT_NE(nullptr, backdrop);
    EXPECT_EQ(e->m_firstChild, backdrop);
    EXPECT_EQ(0, backdrop->m_alpha);
    EXPECT_EQ(0, backdrop->m_colour[0]);
    CKeyboardHeader* h = e->Header();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(CKTRect(0, 576, 1024, 576), h->GetRect(0));
    EXPECT_EQ(CKTRect(0, 1024, 576, 1024), h->GetRect(1));

    // Icon, close key, caption, border, field background, field, in that order.
    const CKeyboardHeader::Geometry g = CKeyboardHeader::Layout(0, 1024, 576, Width(24, U"Anna"));
    CSurf* c = h->m_firstChild;
    CSurfImageStore* icon = dynamic_cast<CSurfImageStore*>(c);
    ASSERT_NE(nullptr, icon);
    EXPECT_EQ(g.icon, icon->GetRect(0));
    EXPECT_EQ(5, icon->m_imageId[0]);
    EXPECT_EQ(5, icon->m_imageId[1]);
    EXPECT_EQ(0x30000u, icon->m_style);
    CKeyboardKey* close = dynamic_cast<CKeyboardKey*>(c = c->m_next);
    ASSERT_NE(nullptr, close);
    EXPECT_EQ(CKTRect(966, 10, 48, 48), close->GetRect(0));
    EXPECT_EQ(CKTRect(576 - 58, 10, 48, 48), close->GetRect(1));
    EXPECT_EQ(7, close->ImageId(BUTTON_UP, 0));
    EXPECT_EQ(8, close->ImageId(BUTTON_DOWN, 0));
    EXPECT_EQ(0, close->ImageId(BUTTON_UP, 1));
    CSurfImageStore* closeIcon = dynamic_cast<CSurfImageStore*>(close->m_firstChild);
    ASSERT_NE(nullptr, closeIcon);
    EXPECT_EQ(CKTRect(8, 8, 32, 32), closeIcon->GetRect(0));
    EXPECT_EQ(6, closeIcon->m_imageId[0]);
    CSurfText* caption = dynamic_cast<CSurfText*>(c = c->m_next);
    ASSERT_NE(nullptr, caption);
    EXPECT_EQ(0, caption->m_text.Compare("Your name"));
    EXPECT_EQ(0xC8C8C8, caption->m_colour);
    EXPECT_EQ(g.caption, caption->GetRect(0));
    CSurfRect* border = dynamic_cast<CSurfRect*>(c = c->m_next);
    ASSERT_NE(nullptr, border);
    EXPECT_EQ(0x787878, border->m_colour[0]);
    EXPECT_EQ(8, border->m_radius);
    EXPECT_EQ(g.border, border->GetRect(0));
    CSurfRect* back = dynamic_cast<CSurfRect*>(c = c->m_next);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(0x1E1E1E, back->m_colour[0]);
    EXPECT_EQ(6, back->m_radius);
    CSurfEditText* field = dynamic_cast<CSurfEditText*>(c = c->m_next);
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(field, e->Field());
    EXPECT_EQ(g.field, field->GetRect(0));
    EXPECT_EQ(U"Anna", Text(field));
    EXPECT_EQ(0xFFFFFF, field->m_colour);
    EXPECT_EQ(0x11, field->m_flags);
    EXPECT_EQ(24, field->m_layoutSize[1]);
    EXPECT_EQ(nullptr, c->m_next);
}

TEST_F(EntryTest, AShortPayloadStillGivesAnEntry)
{
    CKTMSG whole(0, 20132, 64);
    WriteEntryPayload(whole, 9, "Caption", Narrow("Text"));
    // Cut inside the caption: the tag stays, the rest reads as 0 and empty.
    CKTMSG cut(0, 20132, 16);
    cut.AddBytes(whole.GetPayload(), 10);
    CSurfTextEntry* e = Entry(cut);
    ASSERT_NE(nullptr, e->Header());
    EXPECT_EQ(9, e->ResultTag());
    ASSERT_NE(nullptr, e->Field());
    EXPECT_EQ(0, e->Field()->Length());
    EXPECT_EQ(0, e->Header()->m_iconId);
    EXPECT_EQ(CKeyboardHeader::Layout(0, 1024, 576, 0).field, e->Field()->GetRect(0));
    CSurfTextEntry* empty = Entry(CKTMSG(0, 20132, 0));
    EXPECT_EQ(0, empty->ResultTag());
}

TEST_F(EntryTest, ReturnAndTheCloseKeyAskToEnd)
{
    CKTMSG m(0, 20132, 64);
    WriteEntryPayload(m, 3, "c", Narrow("old"));
    CSurfTextEntry* e = Entry(m);
    e->OnChar('n', 0);
    e->OnChar(0x20AC, 0);
    e->OnChar(CHAR_FINISH, 0);
    ASSERT_EQ(1u, host.asks.size());
    EXPECT_EQ(e, host.asks[0].entry);
    EXPECT_EQ(1, host.asks[0].result);
    EXPECT_EQ(L"n\u20AC", host.asks[0].text);

    // The close key acts on the press, with a click; a drag off and the release change nothing.
    CKeyboardKey* close = e->Header()->CloseKey();
    ASSERT_NE(nullptr, close);
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, 1024, 576));
    const int clicks = host.m_clicks;
    EXPECT_EQ(SURF_NOT_HANDLED, close->OnPointerDown(0, SurfPoint{48, 10}, 0, clip));
    EXPECT_EQ(1u, host.asks.size());
    EXPECT_EQ(SURF_HANDLED, close->OnPointerDown(0, SurfPoint{20, 20}, 0, clip));
    ASSERT_EQ(2u, host.asks.size());
    EXPECT_EQ(e, host.asks[1].entry);
    EXPECT_EQ(0, host.asks[1].result);
    EXPECT_EQ(L"", host.asks[1].text);
    EXPECT_EQ(clicks + 1, host.m_clicks);
    EXPECT_EQ(kButtonLevelMax, close->m_pressLevel);
    close->OnPointerMove(0, SurfPoint{200, 200}, 0);
    close->OnPointerUp(0, SurfPoint{200, 200}, 0);
    EXPECT_EQ(2u, host.asks.size());
    EXPECT_TRUE(host.SentOf(20201).empty());
    // An empty field finishes with an empty text.
    e->Field()->OnChar(8);
    e->Field()->OnChar(8);
    e->OnChar(CHAR_FINISH, 0);
    ASSERT_EQ(3u, host.asks.size());
    EXPECT_EQ(L"", host.asks[2].text);
}

TEST_F(EntryTest, ThePanelTakesEveryPressAndItsRelease)
{
    CKTMSG m(0, 20132, 64);
    WriteEntryPayload(m, 3, "c", Narrow("abc"));
    CSurfTextEntry* e = Entry(m);
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, 1024, 576));
    // The release of a press made before the entry came goes on to what was pressed.
    EXPECT_EQ(SURF_NOT_HANDLED, e->OnPointerUp(0, SurfPoint{5, 5}, 0));
    EXPECT_EQ(SURF_HANDLED, e->OnPointerDown(0, SurfPoint{5, 5}, 0, clip));
    EXPECT_EQ(SURF_HANDLED, e->OnPointerUp(0, SurfPoint{5, 5}, 0));
    EXPECT_EQ(SURF_NOT_HANDLED, e->OnPointerUp(0, SurfPoint{5, 5}, 0));
    // With the panel in place a press in the field reaches it.
    e->Header()->SetRect(0, CKTRect(0, 0, 1024, 576), 1);
    const CKTRect f = e->Field()->GetRect(0);
    EXPECT_EQ(SURF_HANDLED, e->OnPointerDown(0, SurfPoint{f.x + 1, f.y + 5}, 0, clip));
    EXPECT_EQ(0, e->Field()->Caret());
    EXPECT_EQ(0, e->Field()->Anchor());
}

TEST_F(EntryTest, KeyGridFromAPayload)
{
    CKTMSG m(0, 20132, 64);
    WriteEntryPayload(m, 3, "c", Narrow(""));
    CSurfTextEntry* e = Entry(m);
    CKTMSG grid(0, 0, 64);
    grid.AddInt32(11);
    grid.AddInt32(12);
    grid.AddString("Done");
    const char* rows[4][2] = {{"qwertyuiop[]", "QWERTYUIOP{}"},
                              {"asdfghjkl;'\\`", "ASDFGHJKL:\"|~"},
                              {"zxcvbnm,./-", "ZXCVBNM<>?_"},
                              {"1234", "!@#$"}};
    for (auto& r : rows) {
        grid.AddString(r[0]);
        grid.AddString(r[1]);
    }
    CKTMSGReader reader = grid.Reader();
    CKeyboardSIP* sip = new CKeyboardSIP(e, CKTRect(0, 276, 1024, 300), CKTRect(0, 724, 576, 300), &reader);
    e->AddChild(sip);
    EXPECT_EQ(kKeyboardGridId, sip->m_id);
    EXPECT_EQ(0x505050, sip->m_colours[0]);
    EXPECT_EQ(0x141414, sip->m_colours[1]);
    EXPECT_EQ(0x505050, sip->m_colours[3]);

    // U = 1024 / 24 = 42 and V = 1024 / 36 = 28 in both layouts; rows of 60.
    const int keys[4] = {12, 13, 11, 10}, left[4] = {0, 28, 56, 84}, right[4] = {126, 0, 126, 168};
    ASSERT_EQ(46u, sip->CharKeys().size());
    size_t k = 0;
    for (int row = 0; row < 4; ++row) {
        int x = left[row];
        for (int i = 0; i < keys[row]; ++i, ++k) {
            const CKTRect r = sip->CharKeys()[k]->GetRect(0);
            EXPECT_EQ(row * 60, r.y) << row;
            EXPECT_EQ(60, r.dy);
            EXPECT_NEAR(x, r.x, 1) << row << " " << i;
            x = r.x + r.dx;
            const int expected = i < int(strlen(rows[row][0])) ? int(uint8_t(rows[row][0][i])) : 0;
            EXPECT_EQ(expected, sip->CharKeys()[k]->m_char);
        }
        EXPECT_NEAR(1024 - right[row], x, 1) << row;
    }
    // Short strings leave the rest of the row without characters.
    EXPECT_EQ('4', sip->CharKeys()[45 - 6]->m_char);
    EXPECT_EQ(0, sip->CharKeys()[45]->m_char);
    EXPECT_EQ(CKTRect(898, 0, 126, 60), sip->m_backspace->GetRect(0));
    EXPECT_EQ(CKTRect(898, 120, 126, 60), sip->m_action->GetRect(0));
    EXPECT_EQ(CKTRect(0, 180, 84, 60), sip->m_leftShift->GetRect(0));
    EXPECT_EQ(CKTRect(856, 180, 168, 60), sip->m_rightShift->GetRect(0));
    EXPECT_EQ(CKTRect(112, 240, 702, 60), sip->m_space->GetRect(0));
    EXPECT_EQ(CKTRect(576 - 126, 0, 126, 60), sip->m_backspace->GetRect(1));
    EXPECT_EQ(0, sip->m_action->Label()->m_text.Compare("Done"));

    ClipStack clip;
    clip.Reset(CKTRect(0, 0, 1024, 576));
    auto press = [&](CKeyboardKey* key) {
        EXPECT_EQ(SURF_HANDLED, key->OnPointerDown(0, SurfPoint{2, 2}, 0, clip));
        key->OnPointerUp(0, SurfPoint{2, 2}, 0);
    };
    press(sip->CharKeys()[0]);
    press(sip->m_space);
    press(sip->m_leftShift);
    EXPECT_EQ(1, sip->Shift());
    // Both shift keys latch; every character key shows its shifted character.
    for (CKeyboardKey* s : {sip->m_leftShift, sip->m_rightShift}) {
        CSurfAnimation* a = s->FindAnimationByKey(ANIM_STATE_LEVEL);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(kButtonLevelMax, a->m_to);
    }
    EXPECT_EQ(0, sip->CharKeys()[1]->Label()->m_text.Compare("W"));
    press(sip->CharKeys()[1]);
    press(sip->CharKeys()[45]);  // no character: types nothing
    press(sip->m_rightShift);
    EXPECT_EQ(0, sip->Shift());
    EXPECT_EQ(0, sip->CharKeys()[1]->Label()->m_text.Compare("w"));
    press(sip->CharKeys()[2]);
    press(sip->m_backspace);
    EXPECT_EQ(U"q W", Text(e->Field()));
    press(sip->m_action);
    ASSERT_EQ(1u, host.asks.size());
    EXPECT_EQ(1, host.asks[0].result);
    EXPECT_EQ(L"q W", host.asks[0].text);
}

// ---- whole sessions

// A UI clock the test moves (read by the render thread).
std::atomic<uint64_t> g_clockMs{5000000};
UiTime AtomicClock()
{
    const uint64_t ms = g_clockMs.load();
    return UiTime{uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000u};
}
// Frames take no time the test does not give them: the tick paces them, not a slow build.
int64_t StillCpuClock() { return 0; }

constexpr int kW = 1024, kH = 576;
constexpr int kTag = 77;

struct Answer {
    int tag = 0, result = 0;
    std::wstring text;
    bool wide = false;
};

class TextEntrySessionTest : public ControllerSessionTest {
protected:
    // The session's own font server measures and draws (the main window makes it).
    void SetUp() override
    {
        SetUiClock(&AtomicClock);
        SetFrameCpuClock(&StillCpuClock);
        ControllerSessionTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Connect());
        ASSERT_TRUE(StartSession(kW, kH));
        wnd.reset(display.StartWindow(kW, kH));
        // The main window's own start-up animations (the cursor) end first.
        Advance(1000);
        ASSERT_TRUE(WaitUntil([&] { return !wnd->IsAnimating(); }));
    }
    void TearDown() override
    {
        StopTicker();
        ControllerSessionTest::TearDown();
        SetFrameCpuClock(nullptr);
        SetUiClock(nullptr);
    }
    static void Advance(int ms) { g_clockMs += uint64_t(ms); }
    // Time runs 4 times as fast as real time until stopped.
    void StartTicker()
    {
        ticking = true;
        ticker = std::thread([this] {
            while (ticking) {
                Advance(20);
                SleepMs(5);
            }
        });
    }
    void StopTicker()
    {
        ticking = false;
        if (ticker.joinable())
            ticker.join();
    }
    void Show(int tag, const char* caption, const CKTString& initial)
    {
        CKTMSG m(0, 20132, 64);
        WriteEntryPayload(m, tag, caption, initial);
        SendToViewer(m);
    }
    // Reads under the draw lock.
    template <typename F>
    auto Locked(F f)
    {
        CScopedLock lock(wnd->m_drawLock);
        return f();
    }
    CSurfTextEntry* Entry() { return wnd->GetTextEntrySession()->Entry(); }
    bool Shown()
    {
        return Locked([&] {
            CSurfTextEntry* e = Entry();
            return e && e->Header() && e->Header()->GetRect(0).y == 0 && !wnd->IsAnimating();
        });
    }
    int EntriesInTree()
    {
        return Locked([&] {
            int n = 0;
            for (CSurf* c = wnd->m_firstChild; c; c = c->m_next)
                n += dynamic_cast<CSurfTextEntry*>(c) != nullptr;
            return n;
        });
    }
    std::vector<Answer> Answers()
    {
        std::vector<Answer> out;
        for (const TestCtlMessage& r : controller.Received()) {
            if (r.msgId != 20208)
                continue;
            std::vector<uint8_t> wire = CTestController::Build(r.sinkId, r.msgId, r.payload);
            CKTMSG msg(wire.data(), wire.size());
            Answer a;
            a.tag = msg.GetInt32();
            a.result = msg.GetInt32();
            CKTString s;
            EXPECT_TRUE(msg.ReadString(s));
            EXPECT_EQ(0, msg.GetRemaining());
            a.wide = s.IsWide();
            if (s.ToWide())
                a.text = s.GetWide();
            out.push_back(a);
        }
        return out;
    }
    // Runs f on a thread of its own (as the GUI thread would) while time runs; the number of
    // waits for the end of animations that ended on their time-out rather than on the
    // animations-done event.
    int RunWhileTimeRuns(const std::function<void()>& f)
    {
        s_timedOut = 0;
        wnd->m_animationWaitHook = &TimedWait;
        std::atomic<bool> done{false};
        std::thread t([&] {
            f();
            done = true;
        });
        while (!done) {
            Advance(20);
            SleepMs(5);
        }
        t.join();
        wnd->m_animationWaitHook = nullptr;
        return s_timedOut.load();
    }
    // The main window's wait for the end of animations, noting whether the animations-done
    // event ended it. Its guard is far beyond the window's own 2 s, which a busy machine can
    // pass while the frames still come: only an event that never comes counts.
    static int TimedWait(CMainWnd* w)
    {
        if (!w->IsAnimating())
            return 1;
        const int signalled = w->m_animationsDoneEvent.Wait(30000);
        if (!signalled)
            ++s_timedOut;
        return signalled;
    }
    static inline std::atomic<int> s_timedOut{0};

    std::atomic<bool> ticking{false};
    std::thread ticker;
};

TEST_F(TextEntrySessionTest, ShowsSlidingUpTypesAndReturnAnswers)
{
    SurfRecord back = Rect(10, CKTRect(0, 0, kW, kH), 0xFFFFFF);
    SendToViewer(*CreateMessage(0, back));
    // A new tree is shown 501 ms after it changed.
    ASSERT_TRUE(WaitUntil([&] { return Locked([&] { return wnd->FindById(10) != nullptr; }); }));
    Advance(600);
    ASSERT_TRUE(display.WaitFor(5, 100, 0xFFFFFF));
    Show(kTag, "Name", CKTString("Start"));
    ASSERT_TRUE(WaitUntil([&] { return Locked([&] { return Entry() != nullptr; }); }));
    auto headerY = [&] { return Locked([&] { return Entry()->Header()->GetRect(0).y; }); };
    auto backdrop = [&] { return Locked([&] { return Entry()->Backdrop()->m_alpha; }); };
    // Frozen time: the panel waits one screen below.
    SleepMs(60);
    EXPECT_EQ(kH, headerY());
    EXPECT_EQ(0, backdrop());
    Advance(125);
    EXPECT_TRUE(WaitUntil([&] { return headerY() == kH / 2; })) << headerY();
    EXPECT_EQ(100, backdrop());
    Advance(125);
    EXPECT_TRUE(WaitUntil([&] { return headerY() == 0; })) << headerY();
    EXPECT_EQ(kTextEntryBackdropAlpha, backdrop());
    EXPECT_TRUE(WaitUntil([&] { return Shown(); }));
    // White below a black backdrop at 200: 55 of 255 left.
    EXPECT_TRUE(display.WaitFor(5, 100, 0x373737)) << std::hex << display.Px(5, 100);

    for (int ch : {int('a'), int('b'), 0x20AC})
        wnd->OnChar(ch);
    EXPECT_EQ(U"ab\u20AC", Locked([&] { return Text(Entry()->Field()); }));
    EXPECT_EQ(0, RunWhileTimeRuns([&] { wnd->OnChar(157); })) << "the hide ends on the animations-done event";
    ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(20208) == 1; }));
    const std::vector<Answer> a = Answers();
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(kTag, a[0].tag);
    EXPECT_EQ(1, a[0].result);
    EXPECT_TRUE(a[0].wide);
    EXPECT_EQ(L"ab\u20AC", a[0].text);
    EXPECT_EQ(nullptr, Locked([&] { return Entry(); }));
    EXPECT_EQ(0, EntriesInTree());
    // Time stood still once the hide returned: a display asked for within a frame of the last
    // one waits for the clock to reach the next frame.
    Advance(600);
    EXPECT_TRUE(display.WaitFor(5, 100, 0xFFFFFF));
    // Typing with no entry sends nothing.
    wnd->OnChar('z');
    wnd->OnKey(KEY_LEFT);
    wnd->OnChar(157);
    SleepMs(100);
    EXPECT_EQ(1, controller.CountReceived(20208));
}

TEST_F(TextEntrySessionTest, TheCloseKeyAnswersZeroAndNoTextAfterItsHide)
{
    Show(kTag, "Name", CKTString(""));
    StartTicker();
    ASSERT_TRUE(WaitUntil([&] { return Shown(); }));
    StopTicker();
    wnd->OnChar('x');
    wnd->OnChar('y');
    // The close key's centre, in view coordinates (from the bottom).
    const int x = kW - 58 + 24, y = kH - (10 + 24);
    EXPECT_EQ(0, RunWhileTimeRuns([&] { wnd->OnMouseDown(x, y, 0); }))
        << "the hide ends on the animations-done event";
    wnd->OnMouseUp(x, y);
    ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(20208) == 1; }));
    const std::vector<Answer> a = Answers();
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(kTag, a[0].tag);
    EXPECT_EQ(0, a[0].result);
    EXPECT_EQ(L"", a[0].text);
    EXPECT_EQ(0, EntriesInTree());
    // No press reached anything below the entry: no swipe, no pointer report.
    EXPECT_EQ(0, controller.CountReceived(20204));
}

TEST_F(TextEntrySessionTest, WithdrawnAndReplacedWithoutAnswers)
{
    StartTicker();
    Show(1, "first", CKTString("one"));
    ASSERT_TRUE(WaitUntil([&] { return Shown(); }));
    SendToViewer(CKTMSG(0, 20133, 0));
    ASSERT_TRUE(WaitUntil([&] { return EntriesInTree() == 0; }));
    EXPECT_EQ(nullptr, Locked([&] { return Entry(); }));

    Show(2, "second", CKTString("two"));
    ASSERT_TRUE(WaitUntil([&] { return Shown(); }));
    Show(3, "third", CKTString("three"));
    ASSERT_TRUE(WaitUntil([&] { return Shown() && Locked([&] { return Entry()->ResultTag(); }) == 3; }));
    EXPECT_TRUE(WaitUntil([&] { return EntriesInTree() == 1; }));
    EXPECT_EQ(U"three", Locked([&] { return Text(Entry()->Field()); }));
    // A 20133 with nothing shown is nothing.
    SendToViewer(CKTMSG(0, 20133, 0));
    SendToViewer(CKTMSG(0, 20133, 0));
    ASSERT_TRUE(WaitUntil([&] { return EntriesInTree() == 0; }));
    SleepMs(100);
    EXPECT_EQ(0, controller.CountReceived(20208));
}

TEST_F(TextEntrySessionTest, RemovedByMessagesThenKeysReachNothing)
{
    StartTicker();
    struct Removal {
        const char* what;
        std::function<std::unique_ptr<CKTMSG>()> message;
        bool entryStays;
    };
    const Removal removals[] = {
        {"20116 on surface 0",
         [] {
             auto m = RecordMessage(20116, 1);
             m->AddInt32(0);
             return m;
         },
         false},
        {"20115 naming the entry",
         [] {
             auto m = RecordMessage(20115, 1);
             m->AddInt32(0);
             m->AddInt32(1);
             return m;
         },
         false},
        {"20116 on the entry",
         [] {
             auto m = RecordMessage(20116, 1);
             m->AddInt32(1);
             return m;
         },
         true},
        {"20115 naming the field",
         [] {
             auto m = RecordMessage(20115, 1);
             m->AddInt32(kKeyboardHeaderId);
             m->AddInt32(kEditTextId);
             return m;
         },
         true},
    };
    int answers = 0;
    for (const Removal& r : removals) {
        SCOPED_TRACE(r.what);
        Show(kTag, "c", CKTString("text"));
        ASSERT_TRUE(WaitUntil([&] { return Shown(); }));
        SendToViewer(*r.message());
        ASSERT_TRUE(WaitUntil([&] {
            return Locked([&] { return r.entryStays ? !Entry()->Field() : Entry() == nullptr; });
        }));
        for (int ch : {int('a'), 8, 0x20AC})
            wnd->OnChar(ch);
        wnd->OnKey(KEY_LEFT);
        wnd->OnKey(KEY_DELETE);
        wnd->OnMouseDown(kW / 2, kH / 2, 0);
        wnd->OnMouseUp(kW / 2, kH / 2);
        wnd->OnChar(157);
        if (r.entryStays) {
            // The entry lost its field: Return still ends it, with no text.
            ++answers;
            ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(20208) == answers; }));
            EXPECT_EQ(L"", Answers().back().text);
        } else {
            SleepMs(100);
            EXPECT_EQ(answers, controller.CountReceived(20208));
        }
        EXPECT_TRUE(WaitUntil([&] { return EntriesInTree() == 0; }));
    }
}

TEST_F(TextEntrySessionTest, TypingWhileFramesRunAndReturnRacingAWithdrawal)
{
    StartTicker();
    SurfRecord back = Rect(10, CKTRect(0, 0, kW, kH), 0x202020);
    SendToViewer(*CreateMessage(0, back));
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        Show(kTag + round, "c", CKTString("x"));
        ASSERT_TRUE(WaitUntil([&] { return Shown(); }));
        std::thread typist([&] {
            for (int i = 0; i < 30; ++i) {
                wnd->OnChar('a' + i % 26);
                if (i % 7 == 0)
                    wnd->OnKey(KEY_LEFT);
                if (i % 5 == 0)
                    wnd->OnChar(8);
            }
            wnd->OnChar(157);
        });
        // Frames and property updates meanwhile, then the withdrawal.
        for (int i = 0; i < 5; ++i) {
            MsgBuilder colour(20117);
            colour.I32(10).Colour(0x202020 + i).Colour(0x202020).Byte(0);
            SendToViewer(*colour.Get());
        }
        if (round % 2)
            SleepMs(round);
        SendToViewer(CKTMSG(0, 20133, 0));
        typist.join();
        ASSERT_TRUE(WaitUntil([&] { return EntriesInTree() == 0; }));
    }
    // Counted by tag at the end: an answer may reach the controller after the next round began.
    std::map<int, int> perTag;
    for (const Answer& a : Answers()) {
        EXPECT_EQ(1, a.result);
        EXPECT_GE(a.tag, kTag);
        EXPECT_LT(a.tag, kTag + 12);
        EXPECT_EQ(1, ++perTag[a.tag]) << "entry " << a.tag << " answered twice";
    }
}

}  // namespace
