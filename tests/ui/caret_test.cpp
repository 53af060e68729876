// The edit field's caret as drawn by a main window on the headless harness with DejaVu Sans:
// moved by the arrow keys to the start, the middle and the end of a 30-character text, it
// stands in the gap between the two glyphs it separates, not inside either. A window of its
// own size, wider than the other UI tests' (the harness keeps the first size asked for).
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <vector>

#include "ui/SurfRect.h"
#include "ui/font_window_test_util.h"
#include "ui/widgets/SurfTextEntry.h"

namespace {

constexpr int kW = 640, kH = 64;
const CKTRect kField(20, 10, 600, 40);
constexpr int kSize = 24;
// Thirty characters: "Hello Xde" from the report, then more of both cases.
const char kText[] = "Hello Xde mind the gap, Wilbur";
static_assert(sizeof kText == 31, "thirty characters");
// An ink column has a pixel this bright (the text and the caret are white on black).
constexpr int kInk = 96;

class CaretWindowTest : public GLWindowTest {
protected:
    CaretWindowTest()
    {
        windowWidth = kW;
        windowHeight = kH;
    }
    void SetUp() override
    {
        GLWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!UseDejaVuSans())
            GTEST_SKIP() << "DejaVu Sans is not installed";
        field = new CSurfEditText(wnd.get(), kField, kField, CKTString(kText), kSize);
        CScopedLock lock(wnd->m_drawLock);
        wnd->AddChild(field);
    }
    // Window columns with ink in rows y0..y1 of the frame just drawn.
    std::vector<bool> InkColumns(int y0, int y1)
    {
        std::vector<uint32_t> px = harness->ReadPixels(0, 0, kW, kH);
        std::vector<bool> ink(size_t(kW), false);
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < kW; ++x)
                if (PixR(px[size_t(y) * kW + x]) > kInk)
                    ink[size_t(x)] = true;
        return ink;
    }

    CSurfEditText* field = nullptr;
};

TEST_F(CaretWindowTest, TheCaretStandsBetweenTheGlyphsItSeparates)
{
    // The glyphs alone: the caret hidden (the selection is gone with the first key).
    field->OnKey(KEY_LEFT);
    ASSERT_NE(nullptr, field->CaretBar());
    field->CaretBar()->SetHidden(1);
    Frame();
    const std::vector<bool> glyphs = InkColumns(kField.y, kField.y + kField.dy - 1);
    field->CaretBar()->SetHidden(0);
    // After the first letter, after "Hello X" (between X and d), mid-text, before the last letter.
    const int n = int(sizeof kText) - 1;
    for (int pos : {1, 7, 16, n - 1}) {
        SCOPED_TRACE(pos);
        // From the end, the caret goes left one character a key.
        for (int i = 0; i < n; ++i)
            field->OnKey(KEY_RIGHT);
        for (int i = n; i > pos; --i)
            field->OnKey(KEY_LEFT);
        ASSERT_EQ(pos, field->Caret());
        Frame();
        // The caret runs the field's full height; its top row holds no glyph.
        const std::vector<bool> top = InkColumns(kField.y, kField.y);
        int left = -1, right = -1;
        for (int x = 0; x < kW; ++x)
            if (top[size_t(x)]) {
                if (left < 0)
                    left = x;
                right = x;
            }
        ASSERT_GE(left, 0) << "no caret drawn";
        EXPECT_EQ(1, right - left) << "two columns wide";
        // The caret straddles the boundary: its left column may hold the last ink of the
        // glyph before, its right column holds none; a glyph on either side close by.
        EXPECT_FALSE(glyphs[size_t(right)]) << "the caret at column " << right << " crosses a glyph";
        bool before = false, after = false;
        for (int d = 1; d <= 4; ++d) {
            before = before || glyphs[size_t(left - d)];
            after = after || glyphs[size_t(right + d)];
        }
        EXPECT_TRUE(before && after) << "glyphs on both sides of columns " << left << ".." << right;
    }
}

}  // namespace
