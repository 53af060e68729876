// Entities and layouts in controller messages.
#include <gtest/gtest.h>

#include <functional>

#include "plan_test_util.h"

namespace {

// Message payload writers for the cases.
void AddEntity(CKTMSG& m, CPlanLayoutEntity& e)
{
    // The type goes first and outside the entity's own record: the layout reader needs it to
    // choose a class before that class reads its length and archive.
    m.AddInt32(e.m_type);
    e.WriteToMessage(m, 0);
}

void AddPolygon(CKTMSG& m, std::vector<PlanPoint> pts)
{
    std::unique_ptr<CPlanLayoutPolygon> p = MakePolygon(pts);
    AddEntity(m, *p);
}

void AddText(CKTMSG& m)
{
    CPlanLayoutText t;
    t.m_anchor = PlanPoint{5, 6};
    AddEntity(m, t);
}

void AddLevels(CKTMSG& m)
{
    m.AddInt32(640);
    m.AddInt32(300);
    m.AddInt32(77);
}

}  // namespace

TEST(PlanMessage, EveryClassRoundTrips)
{
    for (int type : kAllTypes) {
        std::unique_ptr<CPlanLayoutEntity> src = MakeFilled(type);
        CKTMSG m(0, 20117, 0);
        ASSERT_EQ(src->WriteToMessage(m, 0), 1);
        EXPECT_EQ(m.GetLength() % 4, 0) << "padded to 4";
        CKTMSGReader r = m.Reader();
        std::unique_ptr<CPlanLayoutEntity> back = CPlanLayout::MakeEntity(type);
        ASSERT_EQ(back->ReadFromMessage(r, 0), 1);
        EXPECT_EQ(r.GetCursor(), m.GetLength());
        EXPECT_FALSE(r.HasReadError());
        EXPECT_EQ(back->m_flags, 0x1C4) << "bits 6 and 7 stay at 1493";
        // Comparing whole archives covers the fields of each class without naming them here.
        EXPECT_EQ(SaveArchive(*back, kPlanArchiveVersion, 0), SaveArchive(*src, kPlanArchiveVersion, 0)) << type;
    }
}

// An archive of 5 bytes takes 4 + 8 bytes of the message: the pad is skipped.
TEST(PlanMessage, ArchiveLengthFiveTakesTwelveBytes)
{
    CKTMSG m(0, 20117, 0);
    m.AddInt32(5);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    m.AddBytesPadded(five, 5);
    // A marker after the pad: it reads back right only if the reader skipped all 3 pad bytes (4 +
    // 5 + 3 = 12).
    m.AddInt32(0x1234);
    CKTMSGReader r = m.Reader();
    CPlanLayoutText t;
    EXPECT_EQ(t.ReadFromMessage(r, 0), 1);
    EXPECT_EQ(r.GetCursor(), 12);
    EXPECT_EQ(r.GetInt32(), 0x1234);
    // The bytes 1, 2, 3, 4 are read low byte first. The fifth is too short for another field, yet
    // the message read still returned 1: an archive that ends early does not fail the message,
    // since its length already tells where the next value starts.
    EXPECT_EQ(t.m_group, 0x04030201) << "the first field came from the archive";
}

TEST(PlanMessage, LayoutCases)
{
    // The result is what ReadFromMessage returns and count is the number of entities kept. The
    // levels 0, 320 and -1 are a new layout's own values, so a case that expects them says the
    // levels were not stored.
    struct Case {
        const char* name;
        std::function<void(CKTMSG&)> build;
        int result;
        int count;
        int32_t elevation, height, tag;
        bool readError;
    };
    const Case cases[] = {
        {"N = 2 with a 2-point polygon: one entity, levels read",
         [](CKTMSG& m) {
             m.AddInt32(2);
             AddPolygon(m, Pts({{0, 0}, {10, 0}, {10, 10}}));
             // Two points make no polygon, so this one is dropped, but its bytes are still
             // consumed; otherwise the levels after it would be read from the wrong place.
             AddPolygon(m, Pts({{0, 0}, {10, 0}}));
             AddLevels(m);
         },
         1, 1, 640, 300, 77, false},
        {"N = 0: the value after N is the elevation",
         [](CKTMSG& m) {
             m.AddInt32(0);
             AddLevels(m);
         },
         1, 0, 640, 300, 77, false},
        {"negative N reads like 0",
         [](CKTMSG& m) {
             m.AddInt32(-3);
             AddLevels(m);
         },
         1, 0, 640, 300, 77, false},
        {"type 5 ends the layout; the levels keep their values",
         [](CKTMSG& m) {
             // No class has type 5, so its length is unknown and reading cannot go on past it. The
             // read ends there as a success: the first text stays, while the second text and the
             // levels are left unread.
             m.AddInt32(3);
             AddText(m);
             m.AddInt32(5);
             AddText(m);
             AddLevels(m);
         },
         1, 1, 0, 320, -1, false},
        {"a negative archive length is refused",
         [](CKTMSG& m) {
             m.AddInt32(2);
             AddText(m);
             m.AddInt32(kPlanText);
             m.AddInt32(-8);
             AddLevels(m);
         },
         0, 1, 0, 320, -1, true},
        {"an archive length beyond the message is refused",
         [](CKTMSG& m) {
             // The length claims 1000 bytes where only the 12 bytes of the levels follow.
             m.AddInt32(1);
             m.AddInt32(kPlanText);
             m.AddInt32(1000);
             AddLevels(m);
         },
         0, 0, 0, 320, -1, true},
        {"a layout cut before its levels",
         [](CKTMSG& m) {
             // The elevation 640 is in the message, yet 0 is expected: the levels are stored only
             // when all three could be read.
             m.AddInt32(1);
             AddText(m);
             m.AddInt32(640);
         },
         0, 1, 0, 320, -1, true},
        {"a large N in a short message stops at the end",
         [](CKTMSG& m) {
             // The count alone must not drive the loop or an allocation: reading stops at the
             // first entity that is not there, and the two texts before it stay in the layout.
             m.AddInt32(1000000);
             AddText(m);
             AddText(m);
         },
         0, 2, 0, 320, -1, true},
        {"an arc of radius 0 is dropped",
         [](CKTMSG& m) {
             m.AddInt32(1);
             CPlanLayoutArc a;
             a.m_radius = 0;
             AddEntity(m, a);
             AddLevels(m);
         },
         1, 0, 640, 300, 77, false},
    };
    for (const Case& c : cases) {
        CKTMSG m(0, 20117, 0);
        c.build(m);
        CKTMSGReader r = m.Reader();
        CPlanLayout layout;
        EXPECT_EQ(layout.ReadFromMessage(r, 0), c.result) << c.name;
        EXPECT_EQ(layout.GetCount(), c.count) << c.name;
        EXPECT_EQ(layout.m_elevation, c.elevation) << c.name;
        EXPECT_EQ(layout.m_height, c.height) << c.name;
        EXPECT_EQ(layout.m_tag, c.tag) << c.name;
        EXPECT_EQ(r.HasReadError() != 0, c.readError) << c.name;
    }
}

TEST(PlanMessage, TypeFiveLeavesTheCursorAfterIt)
{
    CKTMSG m(0, 20117, 0);
    m.AddInt32(1);
    m.AddInt32(5);
    m.AddInt32(99);
    CKTMSGReader r = m.Reader();
    CPlanLayout layout;
    EXPECT_EQ(layout.ReadFromMessage(r, 0), 1);
    // 8 is the count and the type, 4 bytes each; the 99 is still unread.
    EXPECT_EQ(r.GetCursor(), 8);
}

TEST(PlanMessage, LayoutRoundTrip)
{
    CPlanLayout src;
    // release() hands each entity over to the layout, which deletes it.
    for (int type : kAllTypes)
        src.AddEntity(MakeFilled(type).release());
    src.m_elevation = -320;
    src.m_height = 280;
    src.m_tag = 3;
    CKTMSG m(0, 20117, 0);
    ASSERT_EQ(src.WriteToMessage(m, 0), 1);
    CKTMSGReader r = m.Reader();
    CPlanLayout back;
    ASSERT_EQ(back.ReadFromMessage(r, 0), 1);
    // Nothing may be left over, or values that follow a layout in a message would be read from the
    // wrong place.
    EXPECT_EQ(r.GetCursor(), m.GetLength());
    ASSERT_EQ(back.GetCount(), src.GetCount());
    for (int i = 0; i < src.GetCount(); ++i)
        EXPECT_EQ(SaveArchive(*back.GetEntity(i), 1493, 0), SaveArchive(*src.GetEntity(i), 1493, 0)) << i;
    EXPECT_EQ(back.m_elevation, -320);
    EXPECT_EQ(back.m_height, 280);
    EXPECT_EQ(back.m_tag, 3);
}
