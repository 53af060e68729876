// The image-store and text surfaces drawn by the main window on the headless GL harness,
// with images stored through the graphic-store messages and text from the platform fonts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/text/FontSelect.h"
#include "graphics/text/PlatformFontServer.h"
#include "ui/ResourceManager.h"
#include "ui/SurfImageStore.h"
#include "ui/SurfText.h"
#include "ui/font_window_test_util.h"
#include "ui/store_test_util.h"

namespace {

// Drives image-store and text surfs the way a session does: an image is stored by message, a
// creation message builds the surf, Frame draws the window, and the test reads pixels back or
// looks into the surf found by its id. The order matters, because layout happens as messages are
// dispatched while images are fetched and texts rendered when the window is drawn. Where one test
// measures two pictures, a black rectangle over the whole window is sent between them, so that the
// bounding box belongs to the later one. Text records carry the same six trailing fields
// throughout, whether built by the helper or by hand.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    // A file that cannot be opened yields an empty vector rather than an error, since the
    // iterators of a failed stream start at the end. The PNG test notices this when it counts the
    // reference numbers.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TextProps {
    // Borrowed, so the string behind it has to live until the message has been built from it.
    const char* text = "Hello";
    int colour = 0xFFFFFF;
    // This and the next three fields are written as single bytes, so their values have to stay
    // within 0..255.
    int size = 20;
    int flags = 0;
    int wrap = 0;
    int lines = 0;
};

std::unique_ptr<CKTMSG> TextSurf(int id, const CKTRect& r, const TextProps& p, uint32_t style = 0)
{
    auto m = RecordMessage(20114, 1);
    m->AddInt32(0);
    // Type 6 makes the record a text surf, which is what lets Find<CSurfText> look it up
    // afterwards. The style carries the size-group bits in the tests that need them.
    WriteSurfHead(*m, id, 6, r, style);
    // From here the order is the wire format: text, colour, size, flags, wrap, lines. The tests
    // that write records by hand, and the property update 20117, repeat exactly this sequence, so
    // a change here has to be made there too.
    m->AddString(p.text);
    m->AddColor24(p.colour);
    m->AddByte(p.size);
    m->AddByte(p.flags);
    m->AddByte(p.wrap);
    m->AddByte(p.lines);
    return m;
}

class StoreSurfTest : public FontWindowTest {
protected:
    void StoreImage(int id, int format, const std::vector<uint8_t>& data)
    {
        // The format number selects how the bytes are decoded: the tests pass 0 with a PNG file
        // and 10 with the output of MakeNPF. The byte count goes before the data.
        MsgBuilder m(20110);
        m.I32(id).I32(0).I32(format).I32(int(data.size())).Bytes(data);
        Dispatch(m.Get());
    }
    // Dropping the top byte lets a test compare with 0 for black whatever that byte holds.
    uint32_t Px(int x, int y) { return harness->Pixel(x, y) & 0xffffff; }
    // The bounding box of pixels brighter than a threshold.
    CKTRect Lit(int threshold = 128) { return LitBox(threshold); }
};

TEST_F(StoreSurfTest, PNGImageIsDrawnAsDecoded)
{
    const std::string base = std::string(OVIX_TEST_DATA) + "/pngsuite/basn2c08";
    StoreImage(30, 0, ReadAll(base + ".png"));
    // Drawn six times as large: each texel centre is sampled where its block's centre lies.
    std::unique_ptr<CKTMSG> m = ImageSurf(50, 2, CKTRect(16, 24, 192, 192), 30);
    Dispatch(m.get());
    Frame();
    // The reference decoding, pixel for pixel (RGB, opaque).
    std::vector<uint8_t> file = ReadAll(base + ".json");
    std::vector<int> ref;
    std::string s(file.begin(), file.end());
    // Collects each run of digits and steps over everything else, so the nesting of the JSON does
    // not matter: "[255, 0" gives 255 and then 0. This works because the components are whole
    // numbers without a sign.
    for (size_t i = 0; i < s.size();) {
        if (isdigit(static_cast<unsigned char>(s[i]))) {
            size_t n;
            // stoi reports in n how many characters it used, which moves i just past the number.
            ref.push_back(std::stoi(s.substr(i), &n));
            i += n;
        } else {
            ++i;
        }
    }
    // 4,096 numbers, four for each of 32 x 32 pixels. The loop below indexes the vector unchecked,
    // so a short reference has to stop the test here.
    ASSERT_EQ(ref.size(), 32u * 32 * 4);
    int worst = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Each texel covers a 6 x 6 block, and the 3 moves to its middle. Texel (1, 0) fills
            // columns 22 to 27 and is read at x = 16 + 6 + 3 = 25.
            const uint32_t p = harness->Pixel(16 + 6 * x + 3, 24 + 6 * y + 3);
            const int* r = &ref[size_t(y * 32 + x) * 4];
            // Keeps the largest error over all pixels and the three colour channels, so one check
            // after the loop covers the whole picture. The fourth reference component is not
            // compared.
            worst = std::max({worst, std::abs(PixR(p) - r[0]), std::abs(PixG(p) - r[1]), std::abs(PixB(p) - r[2])});
        }
    // Bilinear sampling of the sharp row edges allows a small error.
    EXPECT_LE(worst, 24);
}

TEST_F(StoreSurfTest, NPFImageStretchedAndFittedToItsAspect)
{
    StoreImage(31, 10, MakeNPF(100, 50, 0xFF00FF00u));
    Dispatch(ImageSurf(51, 2, CKTRect(0, 0, 200, 200), 31).get());
    Frame();
    // Row 10 tells the two modes apart: it is green when the image is stretched, but lies above
    // the picture when the aspect is kept, as that starts at row 50.
    EXPECT_NEAR(PixG(Px(100, 10)), 255, 1) << "stretched over the whole surf";
    // Blackens the window so that the stretched picture does not count in the bounding box below.
    Dispatch(CreateMessage(0, Rect(1, CKTRect(0, 0, kW, kH), 0x000000)).get());
    Dispatch(ImageSurf(52, 2, CKTRect(0, 0, 200, 200), 31, IMAGESTORE_FIT_ASPECT).get());
    Frame();
    // An image of 100 x 50 in a box of 200 x 200 is limited by the width: 200 wide gives 100 high,
    // and the remaining 100 rows are split into 50 above and 50 below.
    CKTRect lit = Lit();
    EXPECT_EQ(lit.x, 0);
    EXPECT_EQ(lit.dx, 200);
    EXPECT_EQ(lit.y, 50) << "a 200 x 100 quad centred vertically";
    EXPECT_EQ(lit.dy, 100);
}

TEST_F(StoreSurfTest, UnknownImageDrawsNothingUntilStoredAndClearRemovesIt)
{
    // The surf is drawn once before its image exists, so the failed lookup is already behind it
    // when the image arrives.
    Dispatch(ImageSurf(53, 2, CKTRect(10, 10, 40, 40), 99).get());
    Frame();
    EXPECT_EQ(Px(30, 30), 0u);
    StoreImage(99, 10, MakeNPF(4, 4, 0xFF0000FFu));
    Frame();
    EXPECT_EQ(Px(30, 30), 0u) << "the surf fetches again only after a property change or a clear";
    // The clear makes the surf look again, but it has emptied the store as well, so the lookup
    // finds nothing and m_image stays null.
    MsgBuilder clear(20112);
    Dispatch(clear.Get());
    Frame();
    EXPECT_EQ(Px(30, 30), 0u);
    EXPECT_EQ(Find<CSurfImageStore>(53)->m_image, nullptr);
    // Images sent again after a clear are fetched at the next draw.
    Dispatch(clear.Get());
    // Stored after the clear and before the draw: the clear is what prompts the new fetch, and the
    // image has to be there by the time Frame performs it.
    StoreImage(99, 10, MakeNPF(4, 4, 0xFF0000FFu));
    Frame();
    EXPECT_NEAR(PixR(Px(30, 30)), 255, 1);
}

TEST_F(StoreSurfTest, ScaledCopyForTheSurfSize)
{
    StoreImage(32, 10, MakeNPF(400, 300, 0xFFFFFFFFu));
    Dispatch(ImageSurf(54, 2, CKTRect(0, 0, 200, 150), 32, IMAGESTORE_SCALED_COPY).get());
    CSurfImageStore* s = Find<CSurfImageStore>(54);
    ASSERT_NE(s, nullptr);
    // The size asked for is a little above the surf's longer side of 200, and it is known before
    // anything has been drawn.
    EXPECT_EQ(s->RequestedSize(), 208);
    Frame();
    ASSERT_NE(s->m_image, nullptr);
    EXPECT_TRUE(s->m_image->IsScaledTo(208));
    // The scaled copy is kept in the store beside the original of 400 x 300, hence two images for
    // one stored.
    EXPECT_EQ(g_pGraphicStore->GetImageCount(), 2);
    EXPECT_NEAR(PixG(Px(100, 75)), 255, 1);
}

TEST_F(StoreSurfTest, SaturationAndTint)
{
    StoreImage(33, 10, MakeNPF(8, 8, 0xFF0000FFu));  // red
    Dispatch(ImageSurf(55, 2, CKTRect(0, 0, 40, 40), 33).get());
    CSurfImageStore* s = Find<CSurfImageStore>(55);
    // Set directly on the surf before its first draw, so the red image is never seen in colour.
    s->m_saturation = 0;
    Frame();
    uint32_t grey = Px(20, 20);
    EXPECT_NEAR(PixR(grey), PixG(grey), 2);
    EXPECT_NEAR(PixG(grey), PixB(grey), 2);
    // Black would also have three equal channels, so this makes sure that a grey image was really
    // drawn.
    EXPECT_GT(PixG(grey), 20);

    StoreImage(34, 10, MakeNPF(8, 8, 0xFFFFFFFFu));
    // Four equal corners give one colour over the whole quad, so the pixel in the middle shows the
    // tint itself on a white image.
    const int green[4] = {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00};
    Dispatch(ImageSurf(56, 42, CKTRect(100, 0, 40, 40), 34, IMAGESTORE_TINTED, green).get());
    Frame();
    EXPECT_GT(PixG(Px(120, 20)), 250);
    EXPECT_LT(PixR(Px(120, 20)) + PixB(Px(120, 20)), 4);
    // 20185 code 10 gives new corner colours; other codes only invalidate.
    MsgBuilder m(20185);
    // Red is the low byte here, so 0x0000FF turns the surf from green to red.
    m.I32(10).Colour(0x0000FF).Colour(0x0000FF).Colour(0x0000FF).Colour(0x0000FF);
    Find<CSurfImageStore>(56)->HandleMessage(m.View());
    Frame();
    EXPECT_GT(PixR(Px(120, 20)), 250);
    MsgBuilder other(20185);
    // Green again, but under code 3: had the colours been taken, the red channel would fall to 0
    // and the last check would fail.
    other.I32(3).Colour(0x00FF00).Colour(0x00FF00).Colour(0x00FF00).Colour(0x00FF00);
    Find<CSurfImageStore>(56)->HandleMessage(other.View());
    Frame();
    EXPECT_GT(PixR(Px(120, 20)), 250) << "colours kept";
}

TEST_F(StoreSurfTest, TextAlignments)
{
    const CKTRect box(20, 20, 200, 60);
    struct Case {
        int flags;
        const char* name;
    } cases[] = {{0, "left top"}, {TEXT_CENTRE_X, "centred"}, {TEXT_RIGHT, "right"},
                 {TEXT_CENTRE_Y, "vertically centred"}, {TEXT_CENTRE_X | TEXT_CENTRE_Y, "both"}};
    CKTRect found[5];
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(cases[i].name);
        // Covers the text of the previous round, so that each bounding box holds one alignment.
        Dispatch(CreateMessage(0, Rect(1, CKTRect(0, 0, kW, kH), 0x000000)).get());
        TextProps p;
        p.text = "Wide";
        p.colour = 0x00FF00;
        p.flags = cases[i].flags;
        Dispatch(TextSurf(60 + i, box, p).get());
        Frame();
        // The lower threshold of 60 takes in the soft edges of the glyphs, which the default of
        // 128 would cut off.
        found[i] = Lit(60);
        ASSERT_GT(found[i].dx, 10) << "text drawn";
        EXPECT_GE(found[i].x, box.x - 1);
        EXPECT_LE(found[i].x + found[i].dx, box.x + box.dx + 1);
        // One pixel of tolerance on each side, as antialiased edges may spill slightly over the
        // box.
        EXPECT_GE(found[i].y, box.y - 1);
        EXPECT_LE(found[i].y + found[i].dy, box.y + box.dy + 1);
        MsgBuilder rm(20115);
        rm.I32(60 + i);
    }
    EXPECT_LT(found[0].x, box.x + 10) << "left";
    // The middle of the ink is compared with the middle of the box, 20 + 200 / 2 = 120. The slack
    // covers the spacing around the glyphs, which belongs to the line but leaves no ink.
    EXPECT_NEAR(found[1].x + found[1].dx / 2, box.x + box.dx / 2, 6) << "centred";
    EXPECT_GT(found[2].x + found[2].dx, box.x + box.dx - 8) << "right";
    EXPECT_LT(found[0].y, found[3].y) << "the centred line sits lower";
    EXPECT_NEAR(found[3].y + found[3].dy / 2, box.y + box.dy / 2, 8);
}

TEST_F(StoreSurfTest, WrappedTextTakesSeveralLines)
{
    TextProps one;
    one.text = "one two three four five six";
    one.colour = 0x00FF00;
    one.size = 16;
    Dispatch(TextSurf(70, CKTRect(10, 10, 90, 200), one).get());
    Frame();
    // The height of one unwrapped line, taken as the measure for the wrapped text below.
    CKTRect single = Lit(60);
    Dispatch(CreateMessage(0, Rect(1, CKTRect(0, 0, kW, kH), 0x000000)).get());
    TextProps wrapped = one;
    wrapped.wrap = TEXT_WRAP;
    wrapped.lines = 5;
    Dispatch(TextSurf(71, CKTRect(10, 10, 90, 200), wrapped).get());
    Frame();
    CKTRect lines = Lit(60);
    // Two lines with a gap between them could come close to twice the ink height of one, so the
    // test asks for more than that.
    EXPECT_GT(lines.dy, 2 * single.dy) << "three or more lines";
    EXPECT_LE(lines.x + lines.dx, 10 + 90 + 1);
}

// With the platform's text engine: a wrapped text whose lines and line feeds together pass
// what a string holds (4,990 characters at size 12 in a box of 1000 x 360) is drawn, line
// under line, down the window's height and more.
TEST_F(StoreSurfTest, AWrappedTextLongerThanAStringWithItsLineFeedsIsDrawn)
{
    // The global server is owned through a plain pointer, so the old one is deleted before the
    // platform's takes its place. This has to happen before the text surf is created, as its
    // layout needs the fonts.
    delete g_pFontServer;
    g_pFontServer = new CmacFontServer();
    if (CmacFontServer::GetFontFile().empty())
        GTEST_SKIP() << "no default face";
    std::string text;
    // Words of eleven characters with their space: 454 of them make 4,994, and the resize cuts
    // that to 4,990, leaving "abcdefg" as the last word.
    while (text.size() < 4990)
        text += "abcdefghij ";
    text.resize(4990);
    TextProps p;
    p.text = text.c_str();
    p.colour = 0x00FF00;
    p.size = 12;
    p.wrap = TEXT_WRAP;
    Dispatch(TextSurf(82, CKTRect(0, 0, 1000, 360), p).get());
    Frame();
    // Bands of rows with ink, one a line.
    const std::vector<uint32_t> px = harness->ReadPixels(0, 0, kW, kH);
    // A band is counted at its first inked row, so one still open at the bottom edge of the window
    // counts too. Lines whose ink touches would merge into one band, which the allowance of 2
    // below helps to absorb.
    int bands = 0, last = -1;
    bool inBand = false;
    for (int y = 0; y < kH; ++y) {
        bool ink = false;
        for (int x = 0; x < kW && !ink; ++x)
            ink = PixG(px[size_t(y) * kW + x]) > 60;
        if (ink && !inBand)
            ++bands;
        if (ink)
            last = y;
        inBand = ink;
    }
    EXPECT_GE(bands, kH / 12 - 2) << "a line each 12 rows";
    EXPECT_GT(last, kH - 16) << "down to the window's bottom";
}

TEST_F(StoreSurfTest, MarqueeOnlyForTextsThatDoNotFit)
{
    TextProps p;
    p.text = "A rather long line of text that cannot fit";
    p.colour = 0x00FF00;
    p.wrap = TEXT_MARQUEE;
    Dispatch(TextSurf(80, CKTRect(0, 0, 100, 40), p).get());
    Frame();
    CSurfText* t = Find<CSurfText>(80);
    // The marquee object exists just for a text too wide for its box. The second text asks for the
    // same mode, but "Hi" fits into 200 pixels and gets none.
    ASSERT_NE(t->m_marquee, nullptr);
    EXPECT_EQ(t->m_marquee->m_state, 1) << "a rest timer is armed";
    EXPECT_GE(wnd->GetTimerCount(), 1);
    TextProps fits = p;
    fits.text = "Hi";
    Dispatch(TextSurf(81, CKTRect(0, 100, 200, 40), fits).get());
    Frame();
    EXPECT_EQ(Find<CSurfText>(81)->m_marquee, nullptr);
}

TEST_F(StoreSurfTest, MarqueeStripFadesAtBothEnds)
{
    CMarqueeVBO m;
    CGLDIB* tex = nullptr;
    (void)tex;
    // Offsets along the cycle: resting (no left fade), mid-way (both) and at the end.
    TextProps p;
    p.text = "A rather long line of text that cannot fit";
    p.wrap = TEXT_MARQUEE;
    Dispatch(TextSurf(82, CKTRect(0, 0, 100, 40), p).get());
    Frame();
    CSurfText* t = Find<CSurfText>(82);
    ASSERT_NE(t->m_texture, nullptr);
    // The texture holds the whole line, so it is wider than the box of 100, and T - 100 is the
    // offset at which the end of the text reaches the right edge.
    const int T = t->m_texture->GetWidth();
    const struct {
        int offset, count;
    } cases[] = {{0, 6}, {30, 8}, {T - 100, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const int S = 20, W = 100, H = 40, O = c.offset;
        // The left fade grows with the offset until it is S wide at an offset of H: 0 gives 0, 30
        // gives 30 * 20 / 40 = 15, and 40 or more gives 20.
        const int L = O >= H ? S : O * S / H;
        // The same rule from the other end, using the part of the text still hidden on the right.
        // At offset T - 100 nothing is hidden and the fade is 0, which is why that case has 6
        // vertices like the resting one, while two fades need 8.
        const int R = T - W - O < H ? (T - W - O) * S / H : S;
        m.Set(W, H, t->m_texture, L, R, O);
        EXPECT_EQ(m.GetVertexCount(), c.count);
        // Without a left fade L is 0 and the formula would divide 0 by 0, hence the separate case.
        // With one it comes to 0: offset 30 gives L = 15, min(15, 45) = 15 and 1 - 15 / 15 = 0.
        EXPECT_FLOAT_EQ(m.GetVertices()[5], c.offset == 0 ? 1.0f : 1.0f - float(std::min(L, O + L)) / float(L));
        int buffer = m.GetBuffer();
        m.Set(W, H, t->m_texture, L, R, O);
        EXPECT_EQ(m.GetBuffer(), buffer) << "same inputs: nothing rebuilt";
    }
}

TEST_F(StoreSurfTest, SizeGroupTakesTheSmallestFit)
{
    const char* texts[] = {"ab", "a much longer text here", "abc"};
    for (int i = 0; i < 3; ++i) {
        TextProps p;
        p.text = texts[i];
        p.size = 40;
        // 0x10000 names the group, 0x1000000 goes on its first member and 0x2000000 on its last.
        // The arrival of the last one settles the common size, so the checks below need no Frame.
        uint32_t style = 0x10000 | (i == 0 ? 0x1000000u : 0) | (i == 2 ? 0x2000000u : 0);
        Dispatch(TextSurf(90 + i, CKTRect(0, 40 * i, 120, 40), p, style).get());
    }
    // Text 91 is the longest of the three in boxes of equal size, so its own fit is the one the
    // group has to take.
    const int fit = Find<CSurfText>(91)->FitFontSize(0);
    EXPECT_GT(fit, 0);
    EXPECT_LT(fit, 40);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Find<CSurfText>(90 + i)->m_layoutSize[0], fit);
        // The requested size stays as sent. The fitted one is kept apart for each layout in
        // m_layoutSize.
        EXPECT_EQ(Find<CSurfText>(90 + i)->m_size, 40);
    }
    // A member that fits at no size makes the group 0, and a group of size 0 never scrolls.
    for (int i = 0; i < 2; ++i) {
        TextProps p;
        p.text = i ? "this cannot fit in two pixels" : "x";
        p.wrap = TEXT_MARQUEE;
        uint32_t style = 0x20000 | (i == 0 ? 0x1000000u : 0x2000000u);
        // The box has a width of 0, so no font size can make the text fit.
        Dispatch(TextSurf(95 + i, CKTRect(0, 150, 0, 40), p, style).get());
    }
    EXPECT_EQ(Find<CSurfText>(96)->m_layoutSize[0], 0);
    Frame();
    EXPECT_EQ(Find<CSurfText>(96)->m_marquee, nullptr);
}

// Each layout's size is the smallest fit at that layout's width; layouts of one width share it.
TEST_F(StoreSurfTest, SizeGroupFitsEachLayoutToItsWidth)
{
    const char* texts[] = {"a much longer text here", "abc"};
    for (int i = 0; i < 2; ++i) {
        // Written by hand because WriteSurfHead takes a single rectangle, and this test needs
        // layouts of different widths.
        auto m = RecordMessage(20114, 1);
        m->AddInt32(0);
        m->AddInt32(110 + i);
        m->AddUInt32(6u | (255u << 20) | 0x10000000u);
        // Layout 0 is 200 wide and layout 1 is 90, so the long text needs a smaller font in the
        // second.
        m->AddRect(CKTRect(0, 40 * i, 200, 40));
        m->AddRect(CKTRect(0, 40 * i, 90, 40));
        m->AddUInt32(0x40000u | (i == 0 ? 0x1000000u : 0x2000000u));
        m->AddString(texts[i]);
        m->AddColor24(0xFFFFFF);
        m->AddByte(40);
        m->AddByte(0);
        m->AddByte(0);
        m->AddByte(0);
        Dispatch(m.get());
    }
    CSurfText* longer = Find<CSurfText>(110);
    ASSERT_NE(nullptr, longer);
    const int wide = longer->FitFontSize(0), narrow = longer->FitFontSize(1);
    EXPECT_GT(narrow, 0);
    EXPECT_LT(narrow, wide);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // "abc" would fit at a larger size in both layouts, so these values can come only from the
        // longer member.
        EXPECT_EQ(Find<CSurfText>(110 + i)->m_layoutSize[0], wide);
        EXPECT_EQ(Find<CSurfText>(110 + i)->m_layoutSize[1], narrow);
    }
}

TEST_F(StoreSurfTest, OnlyAPropertyChangeOtherThanTheFlagsRendersAgain)
{
    TextProps p;
    Dispatch(TextSurf(100, CKTRect(0, 0, 100, 40), p).get());
    Frame();
    CSurfText* t = Find<CSurfText>(100);
    const int flags = t->m_flags;
    // Addresses the existing surf by id and resends all six properties, as the message has no way
    // here to send just one.
    auto update = [&](const TextProps& q) {
        auto m = RecordMessage(20117, 1);
        m->AddInt32(100);
        m->AddString(q.text);
        m->AddColor24(q.colour);
        m->AddByte(q.size);
        m->AddByte(q.flags);
        m->AddByte(q.wrap);
        m->AddByte(q.lines);
        Dispatch(m.get());
    };
    TextProps f = p;
    f.flags = TEXT_RIGHT;
    update(f);
    EXPECT_EQ(t->m_flags, flags) << "a change of the flags alone is not taken";
    // With the text changed as well, the whole set is taken, including the flags that were ignored
    // a moment ago.
    f.text = "Changed";
    update(f);
    EXPECT_EQ(t->m_flags & TEXT_RIGHT, TEXT_RIGHT);
    EXPECT_TRUE(t->m_state & SURF_CONTENT_CHANGED);
}

}  // namespace

namespace {

TEST_F(StoreSurfTest, TextsBelowATextRootDrawThroughItsAtlas)
{
    auto m = RecordMessage(20114, 1);
    m->AddInt32(0);
    m->AddInt32(110);
    // The 1 in bits 8 and up announces one child, whose record follows directly after the style of
    // this one.
    m->AddUInt32(0u | (1u << 8) | (255u << 20) | 0x10000000u);
    m->AddRect(CKTRect(0, 0, kW, kH));
    m->AddRect(CKTRect(0, 0, kW, kH));
    m->AddUInt32(SURF_STYLE_TEXT_ROOT);
    // The child has no text-root style itself. It finds the root above it, which m_textRoot shows,
    // and so keeps no texture.
    WriteSurfHead(*m, 111, 6, CKTRect(30, 40, 150, 40), 0);
    m->AddString("Atlas text");
    m->AddColor24(0x00FF00);
    m->AddByte(20);
    m->AddByte(0);
    m->AddByte(0);
    m->AddByte(0);
    Dispatch(m.get());
    Frame();
    CSurfText* t = Find<CSurfText>(111);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->m_textRoot, nullptr);
    EXPECT_EQ(t->m_texture, nullptr) << "no texture of its own";
    CKTRect lit = Lit(60);
    EXPECT_GT(lit.dx, 40);
    // The limits are the child's box of 30, 40, 150 x 40 with one pixel of slack: from 29 and 39
    // down to 40 + 40 + 1 = 81.
    EXPECT_GE(lit.x, 29);
    EXPECT_GE(lit.y, 39);
    EXPECT_LE(lit.y + lit.dy, 81);
}

}  // namespace

namespace {

TEST_F(StoreSurfTest, RemovedGroupMembersLeaveTheirGroup)
{
    TextProps p;
    p.text = "member";
    Dispatch(TextSurf(120, CKTRect(0, 0, 100, 30), p, 0x30000 | 0x1000000).get());
    // No member carries the closing bit 0x2000000 yet, so the group stays open and its count can
    // be read.
    Dispatch(TextSurf(121, CKTRect(0, 40, 100, 30), p, 0x30000).get());
    ASSERT_EQ(wnd->GetTextGroup(0x30000)->count, 2);
    MsgBuilder rm(20115, 0);  // one record: parent, child
    rm.I32(0).I32(120);
    Dispatch(rm.Get());
    Frame();  // the removed surf is freed with the garbage
    EXPECT_EQ(wnd->FindById(120), nullptr);
    EXPECT_EQ(wnd->GetTextGroup(0x30000)->count, 1);
    // The closing member completes the group, which is then emptied: the count goes to 0, not to
    // 2.
    Dispatch(TextSurf(122, CKTRect(0, 80, 100, 30), p, 0x30000 | 0x2000000).get());
    EXPECT_EQ(wnd->GetTextGroup(0x30000)->count, 0);
}

TEST_F(StoreSurfTest, TextBelowAMirrorDrawsItsReflection)
{
    // A mirror with its line at y = 100 over a white text in 20..50: the reflection lies in
    // 150..180 at half the brightness.
    SurfRecord mirror = Widget(130, 9, CKTRect(0, 0, kW, 100), 0, [](CKTMSG& m) {
        m.AddByte(128);
        m.AddByte(128);
        m.AddInt16(100);
        m.AddInt16(100);
        m.AddColor24(0);
    });
    // The text is a child of the mirror, which is what makes the mirror draw it a second time,
    // upside down.
    mirror.children.push_back(Widget(131, 6, CKTRect(10, 20, 200, 30), 0, [](CKTMSG& m) {
        m.AddString("Hello");
        m.AddColor24(0xFFFFFF);
        m.AddByte(20);
        m.AddByte(0);
        m.AddByte(0);
        m.AddByte(0);
    }));
    Dispatch(CreateMessage(0, mirror).get());
    Frame();
    // The reflection reaches about 128 at most, so a threshold of 200 leaves the upright text
    // alone in the box.
    const CKTRect text = Lit(200);
    ASSERT_GT(text.dx, 0);
    EXPECT_GE(text.y, 20);
    EXPECT_LE(text.y + text.dy, 50) << "the bright pixels are the text itself";
    // With the text's soft edges and the reflection at half brightness.
    const CKTRect both = Lit(60);
    EXPECT_LE(both.y, text.y);
    EXPECT_GT(both.y + both.dy, 150);
    // A row y is reflected to 200 - y, so the top edge of the ink becomes the bottom edge of the
    // reflection: ink from 25 would end at 175.
    EXPECT_NEAR(both.y + both.dy, 200 - both.y, 1) << "the reflection mirrors the text about y = 100";
    int brightest = 0;
    for (int y = 150; y < 180; ++y)
        for (int x = text.x; x < text.x + text.dx; ++x)
            brightest = std::max(brightest, PixG(Px(x, y)));
    // The maximum is taken because edge pixels are darker than the glyph's inside. Full white at
    // 128 / 255 comes to 128.
    EXPECT_NEAR(brightest, 128, 8);
}

}  // namespace
