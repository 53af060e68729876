// What surfaces hold and show: textures released from another thread, images released one
// by one, texts below a text root under a faded container, reflections of texts, and
// malformed records that must leave nothing behind.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/Debug.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/text/PlatformFontServer.h"
#include "ui/SurfCursor.h"
#include "ui/SurfImageStore.h"
#include "ui/SurfText.h"
#include "ui/font_window_test_util.h"
#include "ui/store_test_util.h"
#include "ui/limit_hit_test_util.h"

// Storage for the static clock. It takes effect only where a test installs it with
// SetUiClock(&TestClock::Get), and SetMs then moves the time by hand.
UiTime TestClock::now{1000000u, 0};

namespace {

// Appends the text fields that follow a surface head. They carry no tags, so their order is the
// format: string, 24-bit colour, then four single bytes. Type 24 records add their outline and
// margin bytes after these.
void WriteText(CKTMSG& m, const char* text, int colour, int flags = 0)
{
    m.AddString(text);
    m.AddColor24(colour);
    m.AddByte(20);  // size
    m.AddByte(flags);
    m.AddByte(0);  // wrap
    m.AddByte(0);  // lines
}

// Builds a complete 20114 message holding one text record. The leading 0 is the parent id, which
// makes the text a direct child of the window.
std::unique_ptr<CKTMSG> TextSurf(int id, const CKTRect& r, const char* text, int colour, int flags = 0)
{
    auto m = RecordMessage(20114, 1);
    m->AddInt32(0);
    WriteSurfHead(*m, id, 6, r, 0);
    WriteText(*m, text, colour, flags);
    return m;
}

class SurfContentTest : public FontWindowTest {
protected:
    void TearDown() override
    {
        // The base goes first, so that texture names queued during its teardown are still deleted
        // by the flush below. The queue is shared between tests, and names left in it would show
        // up in a later test's pending count.
        FontWindowTest::TearDown();
        CGLDeleteQueue::Instance()->FlushDeletes();
        SetUiClock(nullptr);
    }
    void StoreImage(int id, uint32_t pixel)
    {
        const std::vector<uint8_t> npf = MakeNPF(8, 8, pixel);
        MsgBuilder m(20110);
        // The byte count precedes the bytes and comes from the same vector, so the two cannot
        // disagree.
        m.I32(id).I32(0).I32(10).I32(int(npf.size())).Bytes(npf);
        Dispatch(m.Get());
    }
    void SetAlpha(int id, int alpha)
    {
        MsgBuilder m(20120);
        m.I32(id).I32(1).I32(alpha).I32(0);
        Dispatch(m.Get());
        wnd->RenderStep();  // an alpha of duration 0 lands at the next step
    }
    CKTRect Lit(int threshold = 60, int y0 = 0, int y1 = kH) { return LitBox(threshold, y0, y1); }
    // Looks at the green channel only, which is enough for the pure green texts drawn here. A
    // frame without any green gives 0.
    int Brightest()
    {
        int best = 0;
        for (uint32_t p : harness->ReadPixels(0, 0, kW, kH))
            best = std::max(best, int(PixG(p)));
        return best;
    }
};

TEST_F(SurfContentTest, TexturesReleasedOnAnotherThreadWaitForTheNextFrame)
{
    Dispatch(TextSurf(60, CKTRect(10, 10, 200, 40), "Released", 0x00FF00).get());
    SurfRecord round = Rect(61, CKTRect(10, 100, 100, 40), 0x0000FF);
    round.radius = 12;
    Dispatch(CreateMessage(0, round).get());
    MsgBuilder cursor(20145);  // the cursor frames the rounded rectangle with its ring
    cursor.I32(61).Byte(8).Byte(3).Byte(4).Byte(15);
    Dispatch(cursor.Get());
    // Textures are made while drawing, so without this frame there would be nothing to release.
    Frame();
    CSurfText* text = Find<CSurfText>(60);
    ASSERT_NE(nullptr, text);
    ASSERT_NE(nullptr, text->m_texture);
    // The GL name is copied now because m_texture is null after the release, and glIsTexture needs
    // the name to tell whether the texture still exists.
    const GLuint textName = text->m_texture->GetTexture();
    CGLDeleteQueue* q = CGLDeleteQueue::Instance();
    // Emptying the queue first keeps names left from earlier work out of the count that the
    // release is measured against.
    q->FlushDeletes();
    const int pendingBefore = q->PendingTextures();

    // 20112 clears the images and has every surface drop its textures, on the link's thread.
    const unsigned long asserts = AssertionCount();
    std::thread comm([&] {
        MsgBuilder clear(20112);
        wnd->OnMessage(clear.Get());
    });
    // Joining before the checks means that the surface and the queue are read only after the other
    // thread has finished with them.
    comm.join();
    EXPECT_EQ(asserts, AssertionCount());
    EXPECT_EQ(nullptr, text->m_texture);
    EXPECT_GE(q->PendingTextures(), pendingBefore + 2) << "the text's and the rounded corners' names";
    EXPECT_TRUE(glIsTexture(textName)) << "not deleted off the render thread";

    Frame();
    EXPECT_EQ(0, q->PendingTextures());
    EXPECT_FALSE(glIsTexture(textName));
    ASSERT_NE(nullptr, text->m_texture) << "drawn again";
    EXPECT_GT(Lit(60, 0, 60).dx, 20);
}

TEST_F(SurfContentTest, AReleasedImageIsFetchedAgainOnlyWhereItIsShown)
{
    StoreImage(33, 0xFF00FF00u);
    StoreImage(34, 0xFF00FF00u);
    Dispatch(ImageSurf(55, 2, CKTRect(0, 0, 40, 40), 33).get());
    Dispatch(ImageSurf(56, 2, CKTRect(100, 0, 40, 40), 34).get());
    Dispatch(TextSurf(60, CKTRect(10, 120, 200, 40), "Kept", 0x00FF00).get());
    Frame();
    CSurfImageStore* shown = Find<CSurfImageStore>(55);
    CSurfImageStore* other = Find<CSurfImageStore>(56);
    CSurfText* text = Find<CSurfText>(60);
    ASSERT_TRUE(shown && other && text);
    ASSERT_NE(nullptr, shown->m_image);
    // These pointers are compared after the release. An equal pointer shows that the object was
    // kept and not replaced by a new one with the same content.
    CDIBDC32* otherImage = other->m_image;
    CGLDIB* textTexture = text->m_texture;
    ASSERT_NE(nullptr, otherImage);
    ASSERT_NE(nullptr, textTexture);

    MsgBuilder del(20111);
    del.I32(33);
    Dispatch(del.Get());
    Frame();
    EXPECT_EQ(nullptr, shown->m_image) << "its image is gone from the store";
    EXPECT_LT(PixG(harness->Pixel(20, 20)), 10);
    EXPECT_EQ(otherImage, other->m_image) << "another image stays";
    EXPECT_GT(PixG(harness->Pixel(120, 20)), 200);
    EXPECT_EQ(textTexture, text->m_texture) << "texts are not rendered again";
}

TEST_F(SurfContentTest, TextsBelowATextRootFollowTheirContainersAlpha)
{
    // Root 110 (text root) > container 112 > text 111.
    auto m = RecordMessage(20114, 1);
    m->AddInt32(0);
    // The last argument is the number of child records that follow, so nesting comes from order
    // alone: 110 announces one child, 112 announces one, and 111 announces none.
    WriteSurfHead(*m, 110, 0, CKTRect(0, 0, kW, kH), SURF_STYLE_TEXT_ROOT, 1);
    WriteSurfHead(*m, 112, 0, CKTRect(0, 0, kW, kH), 0, 1);
    WriteSurfHead(*m, 111, 6, CKTRect(30, 40, 150, 40), 0);
    WriteText(*m, "Faded", 0x00FF00);
    Dispatch(m.get());
    Frame();
    ASSERT_EQ(nullptr, Find<CSurfText>(111)->m_texture) << "drawn through the root's atlas";
    EXPECT_GT(Lit().dx, 20);
    // The reference for the half-faded check. If this were 240, alpha 128 would have to land
    // between 60 and 180, a wide band around the expected 120.
    const int full = Brightest();

    SetAlpha(112, 0);
    Frame();
    // The lower threshold makes this stricter than the other checks, since a faint remainder of
    // the text would count as lit too.
    EXPECT_EQ(0, Lit(10).dx) << "a container faded to 0 hides its texts";
    SetAlpha(112, 128);
    Frame();
    const int half = Brightest();
    EXPECT_GT(half, full / 4);
    EXPECT_LT(half, full * 3 / 4);
    // The container returns to full alpha first, so that the text can only vanish through its own
    // alpha.
    SetAlpha(112, 255);
    SetAlpha(111, 0);
    Frame();
    EXPECT_EQ(0, Lit(10).dx) << "and a text faded by itself";
}

// A pressable text placed at the int limits still answers a hit test for the point.
TEST_F(SurfContentTest, APressableTextHitTestsAtTheIntLimits)
{
    int id = 300;
    for (const LimitHitCase& c : LimitHitCases()) {
        auto m = RecordMessage(20114, 1);
        m->AddInt32(0);
        // Each case gets its own id, starting at 301, because the surfaces of earlier cases stay
        // in the window and Find must not return one of them.
        WriteSurfHead(*m, ++id, 6, c.rect, TEXT_STYLE_PRESSABLE);
        WriteText(*m, "Press", 0x00FF00);
        Dispatch(m.get());
        auto* t = Find<CSurfText>(id);
        ASSERT_NE(nullptr, t);
        ExpectLimitHit(t, c);
    }
}

TEST_F(SurfContentTest, ATextsReflectionMirrorsItAboutTheMirrorLine)
{
    // Centred vertically in a tall box, so that the text sits well below the box's top.
    Dispatch(TextSurf(60, CKTRect(20, 10, 200, 80), "Mirror", 0x00FF00, TEXT_CENTRE_Y).get());
    Frame();
    const CKTRect direct = Lit();
    ASSERT_GT(direct.dx, 20);
    ASSERT_GT(direct.y, 20) << "offset from the box";

    // The same surface drawn with a reflection level and line in its clip stack.
    const int line = 120;
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, kW, kH));
    clip.SetOrigin(255, line);
    SurfDrawContext dc;
    dc.layout = 0;
    // Wipes the text left by Frame(), so that everything measured below comes from the single Draw
    // call with the custom clip stack.
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    wnd->FindById(60)->Draw(255, clip, wnd->GetBaseMatrix(), dc);
    glFinish();
    EXPECT_EQ(direct, Lit(60, 0, line)) << "the text itself";
    const CKTRect mirrored = Lit(60, line, kH);
    ASSERT_GT(mirrored.dx, 20);
    // A row y maps to 2 * line - y, so the text's bottom edge becomes the top of the reflection. A
    // text at y 40 with height 20 would be mirrored to start at 240 - 60 = 180.
    EXPECT_NEAR(mirrored.y, 2 * line - (direct.y + direct.dy), 2);
    EXPECT_NEAR(mirrored.dy, direct.dy, 2);
}

TEST_F(SurfContentTest, AMarginKeepsTheTextWhereItIsWithoutOne)
{
    struct Server {
        const char* name;
        bool platform;
    } servers[] = {{"FreeType", false}, {"platform text engine", true}};
    // Runs on across both servers, so the four texts get the ids 80 to 83 and none is reused.
    int id = 80;
    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        // The replacement stays in place for the rest of the test, so the platform entry has to
        // come last: the first pass uses the server that is already installed.
        if (server.platform) {
            delete g_pFontServer;
            g_pFontServer = new CmacFontServer();
        }
        CKTRect found[2];
        const int margins[2] = {0, 6};
        for (int i = 0; i < 2; ++i) {
            auto m = RecordMessage(20114, 1);
            m->AddInt32(0);
            WriteSurfHead(*m, id, 24, CKTRect(40, 40, 160, 50), 0);
            WriteText(*m, "Margin", 0x00FF00);
            m->AddByte(0);  // outline
            m->AddByte(0);
            m->AddByte(margins[i]);
            m->AddColor24(0);
            Dispatch(m.get());
            Frame();
            found[i] = Lit();
            MsgBuilder rm(20115);
            // Removes the text just measured and steps to the next id. Without the removal, the
            // next Lit() would cover both texts and the comparison would mean nothing.
            rm.I32(0).I32(id++);
            Dispatch(rm.Get());
            Frame();
        }
        ASSERT_GT(found[0].dx, 20);
        EXPECT_NEAR(found[1].x, found[0].x, 1);
        EXPECT_NEAR(found[1].y, found[0].y, 1);
        EXPECT_NEAR(found[1].dx, found[0].dx, 1);
    }
}

TEST_F(SurfContentTest, ACutShortImageRecordTakesZerosForItsMissingCorners)
{
    StoreImage(34, 0xFFFFFFFFu);
    // Green differs both from the red sent later and from 0, so a corner that the cut message left
    // untouched would be noticed.
    const int green[4] = {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00};
    Dispatch(ImageSurf(56, 42, CKTRect(0, 0, 40, 40), 34, 0, green).get());
    CSurfImageStore* s = Find<CSurfImageStore>(56);
    ASSERT_NE(nullptr, s);
    // 20117: both ids and two of the four corner colours, then the message ends.
    MsgBuilder cut(20117);
    cut.I32(56).I32(34).I32(34).Colour(0xFF0000).Colour(0xFF0000);
    Dispatch(cut.Get());
    const int expected[4] = {0xFF0000, 0xFF0000, 0, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], s->m_corner[i]) << i;
}

TEST_F(SurfContentTest, ACutShortCreationMessageKeepsItsSurfacesAndTheirTimers)
{
    // The test clock is installed before the message, so that the meter's timer never sees real
    // time.
    SetUiClock(&TestClock::Get);
    TestClock::SetMs(0);
    // Parent 70 with two children: a level meter (which runs a timer) and a record cut short,
    // which is made with zeros.
    auto m = RecordMessage(20114, 1);
    m->AddInt32(0);
    // Announces two children. Both must be counted below, although the message ends inside the
    // second one.
    WriteSurfHead(*m, 70, 1, CKTRect(0, 0, 100, 100), 0, 2);
    m->AddColor24(0x202020);
    m->AddColor24(0x202020);
    m->AddByte(0);
    WriteSurfHead(*m, 71, 1, CKTRect(0, 0, 10, 10), 0x10000);
    m->AddColor24(0x00FF00);
    m->AddColor24(0x00FF00);
    m->AddByte(0);
    m->AddInt32(72);  // the second child ends after its id
    Dispatch(m.get());
    ASSERT_NE(nullptr, wnd->FindById(70));
    EXPECT_EQ(2, wnd->FindById(70)->GetChildCount());
    ASSERT_NE(nullptr, wnd->FindById(72));
    EXPECT_EQ(CKTRect(), wnd->FindById(72)->GetRect(0));
    // Only the meter contributes a timer; the surface made from zeros adds none.
    EXPECT_EQ(1, wnd->GetTimerCount());
    // The meter's timer runs on a surface that is still there.
    for (uint32_t ms = 0; ms <= 500; ms += 125) {
        // Steps through 0, 125, 250, 375 and 500 ms. Nothing is asserted here: the loop passes if
        // the timer callbacks run without crashing.
        TestClock::SetMs(ms);
        wnd->RenderStep();
    }
}

}  // namespace
