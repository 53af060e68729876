// The edit field's caret, its selection and the pointer's nearest position against the glyphs
// as a main window on the headless harness draws them, with each font server the viewer
// makes: the platform default (no font message came), FreeType on a font file the controller
// names (20156), a font the controller sends (20156, then 8301 chunks) and its bitmap font set
// (20123). The entry comes from 20132 and is typed into, moved in and pressed through the
// window's own key, text and pointer entries; the caret is found in the frame's pixels.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/TempDir.h"
#include "graphics/FontServer.h"
#include "graphics/bitmap_font_util.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/KTFontServer.h"
#include "graphics/text/PlatformFontServer.h"
#include "graphics/text_util.h"
#include "link/KTServer.h"
#include "link/LinkMessageIds.h"
#include "ui/TextEntrySession.h"
#include "ui/gl_window_test_util.h"
#include "ui/store_test_util.h"
#include "ui/textentry_test_util.h"
#include "ui/widgets/Keyboard.h"
#include "ui/widgets/SurfTextEntry.h"

UiTime TestClock::now{1000000u, 0};

namespace {

// The screen the keyboard panel is laid out on; the harness keeps the first size its process
// asks for, so every test here has it.
constexpr int kW = 1024, kH = 576;
// Typed as "Hello demo", two backspaces, two lefts and X, then the rest.
const char kText[] = "Hello Xde mind the  gap, Wilbur";
constexpr int kLength = int(sizeof kText) - 1;
static_assert(kLength == 31, "thirty-one characters");
// The start, after the first letter, between X and d, mid-text, between g and a, after the
// narrow i of "Wilbur", before the last letter and the end.
const int kPositions[] = {0, 1, 7, 16, 21, 27, kLength - 1, kLength};
// Where the pointer presses: gaps after a wide and a narrow glyph, and before the last letter.
const int kPressed[] = {7, 27, kLength - 1};
// After one space (before the X) and after two (before the g): each with the position after
// the glyph that follows, whose gap is checked above.
struct AfterSpaces {
    int pos, next;
};
const AfterSpaces kAfterSpaces[] = {{6, 7}, {20, 21}};
// A column holds ink where a pixel is at least half covered: the text and the caret are white
// on the field's ground of 0x1E1E1E.
constexpr int kInk = 128;

enum class Fonts { Platform, Named, Downloaded, Bitmap };

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t ByteSum(const std::vector<uint8_t>& bytes)
{
    uint32_t sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return sum;
}

class CaretTest : public ClockedWindowTest<GLWindowTest>, public ::testing::WithParamInterface<Fonts> {
protected:
    CaretTest()
    {
        windowWidth = kW;
        windowHeight = kH;
    }
    void SetUp() override
    {
        // The private directory is a fresh one (the scratch TMPDIR, set before the window):
        // the window starts with the server it makes when no font message came.
        ClockedWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        // The entry's show waits for its slide: the wait steps the clock through it.
        wnd->m_animationWaitHook = [](CMainWnd* w) {
            for (int i = 0; i < 20 && w->IsAnimating(); ++i) {
                TestClock::SetMs(TestClock::Ms() + 100);
                w->RenderStep();
            }
            return w->IsAnimating() ? 0 : 1;
        };
        ASSERT_NE(nullptr, dynamic_cast<CmacFontServer*>(g_pFontServer)) << "the platform default";
        if (CmacFontServer::GetFontFile().empty())
            GTEST_SKIP() << "fontconfig has no face for Arial";
        UseFonts(GetParam());
    }

    void TearDown() override
    {
        ClockedWindowTest::TearDown();
        link.reset();
        if (far >= 0)
            close(far);
    }

    void Send(MsgBuilder& m) { wnd->OnMessage(m.Get()); }

    // The font server of the case, through the window's font messages.
    void UseFonts(Fonts fonts)
    {
        switch (fonts) {
        case Fonts::Platform:
            return;
        case Fonts::Named: {
            // A font file already in the private directory, named with its byte sum.
            const std::string file = FindFontFile("DejaVu Sans");
            if (file.empty())
                GTEST_SKIP() << "DejaVu Sans is not installed";
            const std::vector<uint8_t> font = FileBytes(file);
            CKTString path(KT_NARROW);
            ASSERT_TRUE(GetTempFilePath("Named.ttf", &path));
            std::ofstream(path.GetNarrow(), std::ios::binary)
                .write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
            MsgBuilder choice(20156);
            choice.I32(60).I32(40).Str("").I32(0).Str("Named.ttf").I32(int(ByteSum(font)));
            Send(choice);
            CFT_FontServer* ft = dynamic_cast<CFT_FontServer*>(g_pFontServer);
            ASSERT_NE(nullptr, ft);
            EXPECT_TRUE(ft->IsFont(path.GetNarrow()));
            return;
        }
        case Fonts::Downloaded: {
            // A font the viewer does not have: it asks for it and receives it in chunks.
            const std::string file = FindFontFile("Liberation Sans");
            if (file.empty())
                GTEST_SKIP() << "Liberation Sans is not installed";
            const std::vector<uint8_t> font = FileBytes(file);
            // The request goes out on the process's link: one end of a socket pair here.
            int ends[2];
            ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, ends));
            far = ends[1];
            link.reset(new CKTServer((tmp.Path() + "/").c_str()));
            ASSERT_EQ(LinkResult::Up, link->AdoptSocket(ends[0]));
            MsgBuilder choice(20156);
            choice.I32(60).I32(40).Str("").I32(0).Str("Fetched.ttf").I32(int(ByteSum(font)));
            Send(choice);
            // The link's own thread sends it: waited for, within a hang guard.
            char request[256];
            pollfd ready{far, POLLIN, 0};
            ASSERT_EQ(1, poll(&ready, 1, 30000)) << "the viewer asks for the font";
            const ssize_t n = recv(far, request, sizeof request, MSG_DONTWAIT);
            ASSERT_GT(n, 0) << "the viewer asks for the font";
            EXPECT_NE(std::string::npos, std::string(request, size_t(n)).find("Fetched.ttf"));
            const size_t chunk = 30000;
            for (size_t off = 0; off < font.size(); off += chunk) {
                const size_t n = std::min(chunk, font.size() - off);
                MsgBuilder data(LinkMsg::kFontDownloadData, LinkMsg::kFontDownloadSink);
                data.I32(int(font.size())).I32(int(n)).Raw(font.data() + off, int(n));
                Send(data);
            }
            CKTString path(KT_NARROW);
            ASSERT_TRUE(GetTempFilePath("Fetched.ttf", &path));
            CFT_FontServer* ft = dynamic_cast<CFT_FontServer*>(g_pFontServer);
            ASSERT_NE(nullptr, ft);
            EXPECT_TRUE(ft->IsFont(path.GetNarrow()));
            return;
        }
        case Fonts::Bitmap: {
            // A set of DejaVu Sans at 12, 20 and 24 pixels, as the controller sends it.
            if (FindFontFile("DejaVu Sans").empty())
                GTEST_SKIP() << "DejaVu Sans is not installed";
            const TestFont sizes[] = {MakeFont(12, 0), MakeFont(20, 0), MakeFont(24, 0)};
            const std::string file = tmp.Path() + "/set.font";
            WriteSet(file, SetData({&sizes[0], &sizes[1], &sizes[2]}), 3);
            const std::vector<uint8_t> set = FileBytes(file);
            ASSERT_FALSE(set.empty());
            const size_t chunk = 30000;
            for (size_t off = 0; off < set.size(); off += chunk) {
                const size_t n = std::min(chunk, set.size() - off);
                MsgBuilder data(20123);
                data.I32(int(set.size())).I32(int(off)).I32(int(n)).Raw(set.data() + off, int(n));
                Send(data);
            }
            ASSERT_NE(nullptr, dynamic_cast<CKTFontServer*>(g_pFontServer));
            return;
        }
        }
    }

    // 20132 with an empty text; the panel slides up in the current layout. The field's box
    // in the window is kept.
    void ShowEntry()
    {
        CKTMSG m(0, 20132, 64);
        WriteEntryPayload(m, 77, "Name", CKTString(""));
        m.Rewind();
        wnd->OnMessage(&m);
        CScopedLock lock(wnd->m_drawLock);
        CSurfTextEntry* e = wnd->GetTextEntrySession()->Entry();
        ASSERT_NE(nullptr, e);
        field = e->Field();
        ASSERT_NE(nullptr, field);
        const int L = g_currentLayout & 1;
        const CKTRect h = e->Header()->GetRect(L);
        ASSERT_EQ(0, h.y) << "the panel is up";
        box = field->GetRect(L);
        box.Offset(h.x, h.y);
    }

    void Type(const char* text)
    {
        for (const char* p = text; *p; ++p)
            wnd->OnChar(uint8_t(*p));
    }
    int Caret()
    {
        CScopedLock lock(wnd->m_drawLock);
        return field->Caret();
    }
    void MoveCaretTo(int pos)
    {
        for (int c = Caret(); c > pos; --c)
            wnd->OnKey(KEY_LEFT);
        for (int c = Caret(); c < pos; ++c)
            wnd->OnKey(KEY_RIGHT);
        ASSERT_EQ(pos, Caret());
    }
    // The shell's pointer entries take points from the bottom left.
    void Press(int x) { wnd->OnMouseDown(x, kH - (box.y + box.dy / 2), 0); }
    void Drag(int x) { wnd->OnMouseMove(x, kH - (box.y + box.dy / 2), 0); }
    void Release(int x) { wnd->OnMouseUp(x, kH - (box.y + box.dy / 2)); }

    // The field's rows of the frame just drawn.
    std::vector<uint32_t> FieldRows(int rows) { return harness->ReadPixels(0, box.y, kW, rows); }
    // The field's columns and the one before, where the caret at 0 has its left column (the
    // border's rounded corners lie further out).
    bool Beside(int x) const { return x >= box.x - 1 && x < box.x + box.dx; }
    // Window columns with ink anywhere in the field.
    std::vector<bool> InkColumns()
    {
        const std::vector<uint32_t> px = FieldRows(box.dy);
        std::vector<bool> ink(size_t(kW), false);
        for (int y = 0; y < box.dy; ++y)
            for (int x = 0; x < kW; ++x)
                if (Beside(x) && PixR(px[size_t(y) * kW + x]) > kInk)
                    ink[size_t(x)] = true;
        return ink;
    }
    // The glyphs alone: the caret hidden for one frame.
    std::vector<bool> GlyphColumns()
    {
        {
            CScopedLock lock(wnd->m_drawLock);
            field->CaretBar()->SetHidden(1);
        }
        Frame();
        const std::vector<bool> glyphs = InkColumns();
        CScopedLock lock(wnd->m_drawLock);
        field->CaretBar()->SetHidden(0);
        return glyphs;
    }
    // The caret's right column in a new frame: it runs the field's full height, and the
    // field's top row holds no glyph. -1 when none is drawn.
    int CaretColumn()
    {
        Frame();
        const std::vector<uint32_t> top = FieldRows(1);
        int left = -1, right = -1;
        for (int x = 0; x < kW; ++x)
            if (Beside(x) && PixR(top[size_t(x)]) > kInk) {
                if (left < 0)
                    left = x;
                right = x;
            }
        EXPECT_EQ(1, right - left) << "two columns wide";
        return right;
    }
    // The selection's columns in the field's top row (its colour over the ground is bluer).
    std::pair<int, int> SelectionColumns()
    {
        Frame();
        const std::vector<uint32_t> top = FieldRows(1);
        int first = -1, last = -1;
        for (int x = 0; x < kW; ++x)
            if (Beside(x) && PixB(top[size_t(x)]) - PixR(top[size_t(x)]) > 20) {
                if (first < 0)
                    first = x;
                last = x;
            }
        return {first, last};
    }
    // The caret straddles the boundary between two glyphs: one of its two columns is free of
    // ink (the other may hold the edge of either glyph), and glyphs lie close by on either
    // side; at the end the last glyph is right before it.
    void ExpectInTheGap(int pos, int right, const std::vector<bool>& glyphs, int length = kLength)
    {
        ASSERT_TRUE(Beside(right - 1) && Beside(right)) << "no caret drawn in the field";
        EXPECT_TRUE(!glyphs[size_t(right - 1)] || !glyphs[size_t(right)])
            << "the caret at columns " << right - 1 << ".." << right << " lies in a glyph";
        const int reach = pos == length ? 2 : 4;
        bool before = pos == 0, after = pos == length;
        for (int d = 0; d <= reach; ++d)
            before = before || (Beside(right - 1 - d) && glyphs[size_t(right - 1 - d)]);
        for (int d = 0; d <= 4; ++d)
            after = after || (Beside(right + d) && glyphs[size_t(right + d)]);
        EXPECT_TRUE(before) << "no glyph just before column " << right - 1;
        EXPECT_TRUE(after) << "no glyph just after column " << right;
    }
    // The first ink column of the glyph that ends at the gap where the caret's right column
    // is right.
    int GlyphBefore(int right, const std::vector<bool>& glyphs) const
    {
        int x = right - 1;
        while (Beside(x) && !glyphs[size_t(x)])
            --x;
        while (Beside(x - 1) && glyphs[size_t(x - 1)])
            --x;
        return x;
    }
    // After spaces the caret stands where the next glyph begins: right before its ink (or on
    // its edge), with the spaces' blank columns before it.
    void ExpectBeforeTheGlyph(int right, int start, const std::vector<bool>& glyphs)
    {
        ASSERT_TRUE(Beside(right - 1) && Beside(right)) << "no caret drawn in the field";
        EXPECT_TRUE(!glyphs[size_t(right - 1)] || !glyphs[size_t(right)])
            << "the caret at columns " << right - 1 << ".." << right << " lies in a glyph";
        EXPECT_LE(right, start) << "the glyph begins at column " << start;
        EXPECT_GE(right, start - 3) << "the glyph begins at column " << start;
        for (int x = right - 4; x < right - 1; ++x)
            EXPECT_FALSE(Beside(x) && glyphs[size_t(x)]) << "ink at column " << x << " before the caret";
    }
    // The middle of the glyph-free columns around x.
    static int GapMiddle(int x, const std::vector<bool>& glyphs)
    {
        int a = x, b = x;
        while (a > 0 && !glyphs[size_t(a - 1)])
            --a;
        while (b + 1 < kW && !glyphs[size_t(b + 1)])
            ++b;
        return (a + b) / 2;
    }

    // Types the text, then checks the caret at each position, a press in a gap and a
    // selection dragged from one gap to another.
    void CheckCaretPlaces()
    {
        Type("Hello demo");
        wnd->OnChar(CHAR_BACKSPACE);
        wnd->OnChar(CHAR_BACKSPACE);
        wnd->OnKey(KEY_LEFT);
        wnd->OnKey(KEY_LEFT);
        Type("X");
        ASSERT_EQ(7, Caret());
        MoveCaretTo(9);
        Type(kText + 9);
        {
            CScopedLock lock(wnd->m_drawLock);
            const std::vector<uint32_t>& chars = field->Chars();
            ASSERT_EQ(std::u32string(kText, kText + kLength), std::u32string(chars.begin(), chars.end()));
        }
        const std::vector<bool> glyphs = GlyphColumns();
        std::vector<int> at(size_t(kLength) + 1, -1);
        for (int pos : kPositions) {
            SCOPED_TRACE(testing::Message() << "caret at " << pos);
            MoveCaretTo(pos);
            at[size_t(pos)] = CaretColumn();
            ExpectInTheGap(pos, at[size_t(pos)], glyphs);
        }
        if (HasFailure())
            return;
        // A press in a gap puts the caret there.
        for (int pos : kPressed) {
            SCOPED_TRACE(testing::Message() << "press at " << pos);
            // From far away, so that the press has to move it.
            MoveCaretTo(pos < kLength / 2 ? kLength : 0);
            const int x = GapMiddle(at[size_t(pos)], glyphs);
            Press(x);
            Release(x);
            {
                CScopedLock lock(wnd->m_drawLock);
                EXPECT_EQ(pos, field->Caret()) << "pressed at column " << x;
                EXPECT_EQ(pos, field->Anchor());
            }
            EXPECT_EQ(at[size_t(pos)], CaretColumn());
        }
        // A drag from one gap to another selects between the carets' places.
        Press(GapMiddle(at[7], glyphs));
        Drag(GapMiddle(at[27], glyphs));
        Release(GapMiddle(at[27], glyphs));
        {
            CScopedLock lock(wnd->m_drawLock);
            EXPECT_EQ(7, field->Anchor());
            EXPECT_EQ(27, field->Caret());
        }
        const std::pair<int, int> selected = SelectionColumns();
        EXPECT_EQ(at[7], selected.first);
        EXPECT_EQ(at[27], selected.second + 1);
        if (HasFailure())
            return;
        // After spaces: the caret moved there, and a press just before the glyph puts it there.
        int start[2] = {};
        for (size_t k = 0; k < 2; ++k) {
            const AfterSpaces& c = kAfterSpaces[k];
            SCOPED_TRACE(testing::Message() << "after the spaces before " << c.pos);
            start[k] = GlyphBefore(at[size_t(c.next)], glyphs);
            MoveCaretTo(c.pos);
            at[size_t(c.pos)] = CaretColumn();
            ExpectBeforeTheGlyph(at[size_t(c.pos)], start[k], glyphs);
            MoveCaretTo(c.pos < kLength / 2 ? kLength : 0);
            Press(start[k] - 1);
            Release(start[k] - 1);
            {
                CScopedLock lock(wnd->m_drawLock);
                EXPECT_EQ(c.pos, field->Caret()) << "pressed at column " << start[k] - 1;
            }
            EXPECT_EQ(at[size_t(c.pos)], CaretColumn());
        }
        // "Xde mind the  " dragged from before the X to before the g: the highlight begins and
        // ends where those glyphs do.
        Press(start[0] - 1);
        Drag(start[1] - 1);
        Release(start[1] - 1);
        {
            CScopedLock lock(wnd->m_drawLock);
            EXPECT_EQ(6, field->Anchor());
            EXPECT_EQ(20, field->Caret());
        }
        const std::pair<int, int> spaced = SelectionColumns();
        EXPECT_EQ(at[6], spaced.first);
        EXPECT_EQ(at[20], spaced.second + 1);
        EXPECT_LE(spaced.first, start[0]) << "the X's left edge is not highlighted";
        EXPECT_GE(spaced.second + 1, start[1] - 3);
        EXPECT_LE(spaced.second + 1, start[1]) << "the highlight runs into the g";
    }

    ScopedTmpDir tmp;
    SendCatcher sent;  // what the window sends (layout sizes, font ready) stays here
    std::unique_ptr<CKTServer> link;
    int far = -1;
    CSurfEditText* field = nullptr;
    CKTRect box;
};

TEST_P(CaretTest, TheCaretSelectionAndPressesKeepToTheGapsBetweenGlyphs)
{
    ShowEntry();
    if (HasFatalFailure())
        return;
    CheckCaretPlaces();
}

// The field drawn at another size in the second layout is measured at that size there.
TEST_P(CaretTest, InTheSecondLayoutAtItsOwnSize)
{
    // A resize into layout 1; the switch ends with the clock.
    wnd->Relayout(1, kW, kH);
    At(TestClock::Ms() + 300);
    At(TestClock::Ms() + 100);
    ASSERT_EQ(1, g_currentLayout);
    ASSERT_EQ(0, wnd->m_switchKey);
    ShowEntry();
    if (HasFatalFailure())
        return;
    {
        // No message sets a text size per layout in this field: it is set here.
        CScopedLock lock(wnd->m_drawLock);
        ASSERT_EQ(24, field->m_layoutSize[0]);
        field->m_layoutSize[1] = 20;
    }
    CheckCaretPlaces();
}

// A character DejaVu Sans has no glyph for (Liberation Sans, the platform's face, has): the
// FreeType server on DejaVu draws no such text, and the text surface draws it with the
// platform server instead; the bitmap set draws nothing for it.
TEST_P(CaretTest, ACharacterTheFontLacks)
{
    ShowEntry();
    if (HasFatalFailure())
        return;
    const std::u32string text = U"Xde\u02EAmind";
    const int n = int(text.size());
    for (const char32_t c : text)
        wnd->OnChar(int(c));
    {
        CScopedLock lock(wnd->m_drawLock);
        const std::vector<uint32_t>& chars = field->Chars();
        ASSERT_EQ(text, std::u32string(chars.begin(), chars.end()));
    }
    const std::vector<bool> glyphs = GlyphColumns();
    std::vector<int> at(size_t(n) + 1, -1);
    for (int pos = 0; pos <= n; ++pos) {
        SCOPED_TRACE(testing::Message() << "caret at " << pos);
        MoveCaretTo(pos);
        at[size_t(pos)] = CaretColumn();
        ExpectInTheGap(pos, at[size_t(pos)], glyphs, n);
    }
    if (HasFailure())
        return;
    // Presses on either side of it; where it is drawn as nothing both gaps are one, and the
    // smaller position takes it.
    for (int pos : {3, 4}) {
        SCOPED_TRACE(testing::Message() << "press at " << pos);
        MoveCaretTo(pos == 3 ? n : 0);
        const int x = GapMiddle(at[size_t(pos)], glyphs);
        Press(x);
        Release(x);
        const int want = at[3] == at[4] ? 3 : pos;
        EXPECT_EQ(want, Caret()) << "pressed at column " << x;
        EXPECT_EQ(at[size_t(pos)], CaretColumn());
    }
}

INSTANTIATE_TEST_SUITE_P(FontServers, CaretTest,
                         ::testing::Values(Fonts::Platform, Fonts::Named, Fonts::Downloaded, Fonts::Bitmap),
                         [](const ::testing::TestParamInfo<Fonts>& i) {
                             switch (i.param) {
                             case Fonts::Platform: return "PlatformDefault";
                             case Fonts::Named: return "FreeTypeNamed";
                             case Fonts::Downloaded: return "FreeTypeDownloaded";
                             case Fonts::Bitmap: return "BitmapSet";
                             }
                             return "";
                         });

}  // namespace
