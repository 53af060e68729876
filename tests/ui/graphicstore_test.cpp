// The graphic store: image and primitive tables, loaders, replacement and clearing, scaled
// copies, the cache messages and the deferred GL deletion.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "graphics/gl_harness.h"
#include "graphics/AlphaDIB.h"
#include "graphics/DIBDC32.h"
#include "graphics/ShadeDIB.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/GLThread.h"
#include "ui/GraphicStore.h"
#include "ui/Primitives.h"
#include "ui/ResourceManager.h"
#include "foundation/Debug.h"
#include "ui/store_test_util.h"
#include "trace_capture.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    // A file that cannot be opened raises no error here: the iterators meet at once and the result
    // is empty. A wrong test data path therefore shows up later, as an image that failed to load.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> TestPNG() { return ReadFile(std::string(OVIX_TEST_DATA) + "/pngsuite/basn2c08.png"); }

// Records what the store hands to the main window.
class FakeHost : public CGraphicStoreHost {
public:
    explicit FakeHost(CGraphicStore* s) : store(s) {}
    // Releases whatever a test left in the list. The fixture declares the host after the store, so
    // this runs while the store still exists.
    ~FakeHost() override { EmptyGarbage(); }
    CKTCritical* GetDrawLock() override { return &lock; }
    // The list takes over the store's reference and drops it in EmptyGarbage. The lock count is
    // checked here because the vector has no guard of its own: in the two-thread test both threads
    // can push into it.
    void AddDIBToGarbage(CDIBDC32* d) override
    {
        EXPECT_GT(lock.GetLockCount(), 0) << "images reach the garbage list under the draw lock";
        garbage.push_back(d);
    }
    void ReleaseAllTextures() override
    {
        ++releaseCalls;
        // The count is sampled during the call, not afterwards, so a test can tell whether the
        // table was already empty when the widgets were told to let go. The starting value -1
        // means the call never came.
        countAtRelease = store->GetImageCount();
    }
    // Bytes of images that have left the table but are not freed yet. The store adds them to its
    // own when it checks the budget, so a deletion makes no room until EmptyGarbage has run.
    int64_t PendingImageBytes() override
    {
        int64_t n = 0;
        for (CDIBDC32* d : garbage)
            n += ImageBytes(d);
        return n;
    }
    void EmptyGarbage()
    {
        for (CDIBDC32* d : garbage)
            d->Release();
        garbage.clear();
    }
    // Borrowed from the fixture, not owned; used just to read the image count.
    CGraphicStore* store;
    CKTCritical lock;
    std::vector<CDIBDC32*> garbage;
    int releaseCalls = 0;
    int countAtRelease = -1;
};

class GraphicStoreTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The host is attached before any message is sent, so that images removed during a test
        // land in its garbage list.
        store.SetHost(&host);
        savedManager = g_pResourceManager;
        // The global manager is swapped for one on a scratch directory, so files cached by one
        // test are not seen by another. TearDown deletes it and puts the saved pointer back.
        g_pResourceManager = new CResourceManager(dir.Path().c_str());
    }
    void TearDown() override
    {
        delete g_pResourceManager;
        g_pResourceManager = savedManager;
        // Detached before the members are destroyed: the host goes before the store, whose
        // destructor must not find a pointer to it.
        store.SetHost(nullptr);
    }
    // 20110 (or 20167 with a resource id) with an optional point.
    void AddImage(int id, int format, const std::vector<uint8_t>& data, int flags = 0, int x = 0, int y = 0,
                  const uint8_t* resourceId = nullptr)
    {
        // Field order is id, flags, the point if bit 0 of the flags is set, format, the 16-byte
        // resource id for 20167, length, data. The point must be left out when the bit is clear,
        // or every later field is read from the wrong place.
        MsgBuilder m(resourceId ? 20167 : 20110);
        m.I32(id).I32(flags);
        if (flags & 1)
            m.I32(x).I32(y);
        m.I32(format);
        if (resourceId)
            m.Raw(resourceId, 16);
        m.I32(int(data.size())).Bytes(data);
        store.OnMessage(m.Get());
    }
    void AddPrimitive(int id, const std::vector<uint8_t>& block, int renderFlags = 0)
    {
        // The values 1 and 2 written after the block are the offsets that
        // PrimitiveRendersIntoAnNPF2Image reads back as m_xOffset and m_yOffset. A change here
        // moves the pixel that test samples.
        MsgBuilder m(20173);
        m.I32(id).I32(0).I32(10).I32(int(block.size())).Bytes(block);
        m.I16(1).I16(2).U16(0).I32(renderFlags).U16(0).U16(0).U16(0).U16(0).U16(0);
        store.OnMessage(m.Get());
    }
    void AddNPF2(int id, int primitiveId, int from, int to, int alpha, int height)
    {
        // Format 11 carries no pixels, just five 32-bit values: the primitive to render, two
        // colours, alpha and height. The primitive must be in the store already, since the image
        // is rendered while the message is handled.
        std::vector<uint8_t> rec;
        for (int v : {primitiveId, from, to, alpha, height})
            PutLE32(rec, v);
        AddImage(id, 11, rec);
    }

    ScratchDir dir;
    CGraphicStore store;
    FakeHost host{&store};
    CResourceManager* savedManager = nullptr;
};

TEST_F(GraphicStoreTest, NPFImageIsStoredPremultipliedWithItsPoint)
{
    AddImage(5, 10, MakeNPF(4, 3, 0x80FF0000u), 1, 7, 9);
    ASSERT_EQ(store.GetImageCount(), 1);
    CDIBDC32* img = store.FindImage(5, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->m_flags, 1);
    // The optional point of the message ends up in the two margin fields, x in the left and y in
    // the right.
    EXPECT_EQ(img->m_leftMargin, 7);
    EXPECT_EQ(img->m_rightMargin, 9);
    ASSERT_NE(img->GetBitmap(), nullptr);
    EXPECT_EQ(img->GetBitmap()->GetLogicalWidth(), 4);
    EXPECT_EQ(img->GetBitmap()->GetHeight(), 3);
    uint32_t p = img->GetBitmap()->GetBits()[0];
    EXPECT_EQ(p >> 24, 0x80u);
    // The product is shifted, not divided by 255: 0xFF * 0x80 = 32640, and 32640 >> 8 = 127. Red
    // is therefore 0x7F, one below the alpha of 0x80.
    EXPECT_EQ((p >> 16) & 0xFF, (0xFFu * 0x80) >> 8) << "colour premultiplied by alpha";
    EXPECT_EQ(store.FindImage(6, 0), nullptr);
}

TEST_F(GraphicStoreTest, PNGImageDecodes)
{
    AddImage(1, 0, TestPNG(), 0);
    CDIBDC32* img = store.FindImage(1, 0);
    ASSERT_NE(img, nullptr);
    // Flags 0 means the message held no point, so the margin stays at 0.
    EXPECT_EQ(img->m_leftMargin, 0);
    EXPECT_EQ(img->GetBitmap()->GetLogicalWidth(), 32);
}

// Each case first stores an image of id 3, then sends a second add of id 3 that fails: the
// old image is gone in every case.
TEST_F(GraphicStoreTest, FailedOrEmptyReplacementLeavesNoImageOfTheId)
{
    // Each entry sends its own broken message through the fixture, because some of them cannot be
    // built by AddImage: it always writes the true length of its data.
    struct Case {
        const char* name;
        std::function<void(GraphicStoreTest*)> send;
    } cases[] = {
        {"length 0", [](GraphicStoreTest* t) { t->AddImage(3, 10, {}); }},
        {"bad NPF", [](GraphicStoreTest* t) { t->AddImage(3, 10, std::vector<uint8_t>(12, 0xEE)); }},
        {"bad PNG", [](GraphicStoreTest* t) { t->AddImage(3, 0, std::vector<uint8_t>(40, 1)); }},
        {"NPF2 of an unknown primitive", [](GraphicStoreTest* t) { t->AddNPF2(3, 77, 0, 0, 255, 0); }},
        {"length beyond the message",
         [](GraphicStoreTest* t) {
             MsgBuilder m(20110);
             // Declares 5000 bytes and supplies 4, so the length has to be checked against what is
             // left in the message before anything is read.
             m.I32(3).I32(0).I32(10).I32(5000).I32(1);
             t->store.OnMessage(m.Get());
         }},
        {"negative length",
         [](GraphicStoreTest* t) {
             MsgBuilder m(20110);
             // A signed length of -4 would become a huge count if it were converted to unsigned
             // before the check.
             m.I32(3).I32(0).I32(10).I32(-4);
             t->store.OnMessage(m.Get());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddImage(3, 10, MakeNPF(2, 2, 0xFF00FF00u));
        AddImage(4, 10, MakeNPF(2, 2, 0xFF00FF00u));
        ASSERT_NE(store.FindImage(3, 0), nullptr);
        // Taken after both adds, so the difference below counts just what the failing message
        // moved to the list.
        size_t garbageBefore = host.garbage.size();
        c.send(this);
        EXPECT_EQ(store.FindImage(3, 0), nullptr);
        EXPECT_NE(store.FindImage(4, 0), nullptr) << "other ids stay";
        EXPECT_EQ(host.garbage.size(), garbageBefore + 1) << "the old image went to the garbage list";
        // Clears the table and then the list, so that every case starts with an empty store and
        // the clear's own garbage is not carried over.
        store.OnMessage(MsgBuilder(20112).Get());
        host.EmptyGarbage();
    }
}

TEST_F(GraphicStoreTest, TableKeepsArrivalOrderAndReplacesInPlaceOfTheOld)
{
    for (int id : {1, 2, 3})
        AddImage(id, 10, MakeNPF(1, 1, 0xFF000000u | uint32_t(id)));
    AddImage(1, 10, MakeNPF(1, 1, 0xFF0000AAu));
    ASSERT_EQ(store.GetImageCount(), 3);
    // Storing 1, 2, 3 and then 1 again gives 2, 3, 1: the old entry is taken out, the others move
    // up and keep their order.
    EXPECT_EQ(store.GetImageAt(0)->m_id, 2);
    EXPECT_EQ(store.GetImageAt(1)->m_id, 3);
    EXPECT_EQ(store.GetImageAt(2)->m_id, 1) << "a replacement is appended";
}

TEST_F(GraphicStoreTest, FullTableRefusesAddsEvenForAStoredId)
{
    std::vector<uint8_t> npf = MakeNPF(1, 1, 0xFF000000u);
    for (int id = 1; id <= CGraphicStore::kMaxImages; ++id)
        AddImage(id, 10, npf);
    ASSERT_EQ(store.GetImageCount(), 512);
    // The pointer is kept to show that the stored object itself survives. The check for a full
    // table comes before the old image is removed, unlike the failures in the test above, which
    // lose the old image.
    CDIBDC32* first = store.FindImage(1, 0);
    AddImage(1, 10, MakeNPF(2, 2, 0xFF000000u));
    AddImage(9999, 10, npf);
    EXPECT_EQ(store.GetImageCount(), 512);
    EXPECT_EQ(store.FindImage(1, 0), first);
    EXPECT_TRUE(host.garbage.empty());
    EXPECT_EQ(store.FindImage(9999, 0), nullptr);
    // No scaled copy beyond 512 either: the unscaled image comes back.
    AddImage(600, 10, npf);
    EXPECT_EQ(store.FindImage(2, 0), store.FindImage(2, 1)) << "a 1x1 image has no smaller copy";
}

TEST_F(GraphicStoreTest, ScaledCopiesAreMadeOnceAndDeletedWithTheirImage)
{
    AddImage(8, 10, MakeNPF(100, 50, 0xFF102030u));
    CDIBDC32* copy = store.FindImage(8, 40);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetBitmap()->GetLogicalWidth(), 40);
    // The height follows the width in proportion: 50 * 40 / 100 = 20.
    EXPECT_EQ(copy->GetBitmap()->GetHeight(), 20);
    EXPECT_TRUE(copy->IsScaledTo(40));
    EXPECT_EQ(copy->m_id, 8);
    EXPECT_EQ(store.FindImage(8, 40), copy);
    // The lookup itself added the copy. It sits in the same table under the same id as its
    // original, so it takes one of the 512 places, and a second lookup with the same size finds it
    // instead of making another.
    EXPECT_EQ(store.GetImageCount(), 2);
    EXPECT_EQ(store.FindImage(8, 0)->GetBitmap()->GetLogicalWidth(), 100) << "size 0 is the original";
    EXPECT_EQ(store.FindImage(8, 200), store.FindImage(8, 0)) << "no copy larger than the image";

    MsgBuilder del(20111);
    del.I32(8);
    store.OnMessage(del.Get());
    EXPECT_EQ(store.GetImageCount(), 0);
    // Deleting by id moves both entries, the original and its 40-pixel copy.
    EXPECT_EQ(host.garbage.size(), 2u);
}

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search resumes one character after the last match, so overlapping matches count too:
    // "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The part of the trace text that refusals of images and of primitives have in common, so one
// count covers both.
const char kOverBudget[] = "would pass the budget";

TEST_F(GraphicStoreTest, ByteBudgetRefusesWhatWouldPassItAndKeepsWhatIsStored)
{
    EXPECT_EQ(int64_t(1) << 30, CGraphicStore::kByteBudget);
    EXPECT_EQ(CGraphicStore::kByteBudget, store.GetByteBudget());
    // Room for three images of 8 x 8 (256 decoded bytes each).
    store.SetByteBudget(3 * 256);
    CDIBDC32* stored[3];
    for (int id = 1; id <= 3; ++id) {
        AddImage(id, 10, MakeNPF(8, 8, 0xFF000000u));
        // The pointers are kept to check afterwards that the refused adds did not replace or move
        // the stored images.
        stored[id - 1] = store.FindImage(id, 0);
    }
    const std::string trace = Traced([&] {
        AddImage(4, 10, MakeNPF(8, 8, 0xFF000004u));
        AddImage(5, 10, MakeNPF(1, 1, 0xFF000005u));   // a row is padded to 4 pixels: 16 bytes
        AddPrimitive(0x42, MakePrimitiveBlock(2, 2, {}, {}));
        AddNPF2(6, 0x42, 0, 0, 255, 0);  // a render, checked once it is made
    });
    // The three refusals are images 4, 5 and 6. The primitive between them has no maps, costs
    // nothing and is accepted even with the budget used up.
    EXPECT_EQ(3, CountOf(trace, kOverBudget)) << trace;
    // A refusal for size must not be reported as a failed load as well.
    EXPECT_EQ(0, CountOf(trace, "Load PNG failed")) << trace;
    ASSERT_EQ(store.GetImageCount(), 3);
    for (int id = 1; id <= 3; ++id) {
        EXPECT_EQ(store.FindImage(id, 0), stored[id - 1]) << id;
        EXPECT_NE(stored[id - 1]->GetBitmap(), nullptr) << id;
    }
    for (int id : {4, 5, 6})
        EXPECT_EQ(store.FindImage(id, 0), nullptr) << id;
    EXPECT_EQ(store.GetStoredBytes(), 3 * 256);
    EXPECT_TRUE(host.garbage.empty()) << "a refused image never reached the table";

    // A removed image counts until the render thread frees it.
    MsgBuilder del(20111);
    del.I32(2);
    store.OnMessage(del.Get());
    // The table now holds 512 bytes and the garbage list another 256. Image 7 would make 1024
    // against a budget of 768 and is refused; with the list emptied, 512 + 256 = 768 fits, since
    // reaching the budget exactly is allowed.
    EXPECT_EQ(store.GetStoredBytes(), 2 * 256);
    AddImage(7, 10, MakeNPF(8, 8, 0xFF000007u));
    EXPECT_EQ(store.FindImage(7, 0), nullptr);
    host.EmptyGarbage();
    AddImage(7, 10, MakeNPF(8, 8, 0xFF000007u));
    EXPECT_NE(store.FindImage(7, 0), nullptr);
    EXPECT_EQ(store.GetStoredBytes(), 3 * 256);
}

TEST_F(GraphicStoreTest, PNGPastTheBudgetIsRefusedFromItsHeader)
{
    // 4000 x 4000 (64 MB decoded) in a header with no image data: refused before decoding,
    // for 20110 and for 20166 alike.
    std::vector<uint8_t> png = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0, 0, 0x0F, 0xA0, 0, 0, 0x0F, 0xA0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
    // 0x0FA0 is 4000, so the header announces 4000 * 4000 * 4 = 64,000,000 bytes. The budget is
    // one byte less, which makes the size alone decide.
    store.SetByteBudget(4000 * 4000 * 4 - 1);
    const uint8_t resourceId[16] = {9, 9, 9};
    // Message 20166 carries a resource id and no image bytes, so the same PNG has to be in the
    // cache before the message is sent.
    g_pResourceManager->SaveResource(resourceId, kResourcePNG, png.data(), int(png.size()));
    const std::string trace = Traced([&] {
        AddImage(1, 0, png);
        MsgBuilder m(20166);
        m.I32(2).I32(0).I32(0).Raw(resourceId, 16);
        store.OnMessage(m.Get());
    });
    // One refusal for each of the two messages: the direct add and the load from the cache.
    EXPECT_EQ(2, CountOf(trace, kOverBudget)) << trace;
    EXPECT_EQ(0, CountOf(trace, "PNG:")) << "the decoder never ran: " << trace;
    EXPECT_EQ(store.GetImageCount(), 0);
    // Within the budget the same bytes reach the decoder, which refuses them for its own reason.
    store.SetByteBudget(4000 * 4000 * 4);
    const std::string decoded = Traced([&] { AddImage(1, 0, png); });
    EXPECT_EQ(0, CountOf(decoded, kOverBudget)) << decoded;
    EXPECT_EQ(1, CountOf(decoded, "Load PNG failed")) << decoded;
}

TEST_F(GraphicStoreTest, ScaledCopyPastTheBudgetDrawsTheImageItself)
{
    AddImage(8, 10, MakeNPF(100, 50, 0xFF102030u));
    CDIBDC32* image = store.FindImage(8, 0);
    // The lookup wants room for 43 * 40 * 4 = 6880 bytes before it makes a copy, though the 40 x
    // 20 pixels that result take 3200. The check works with an upper bound, and one byte below it
    // no copy is made.
    store.SetByteBudget(store.GetStoredBytes() + 43 * 40 * 4 - 1);
    // Running out of room is not a failure for the caller: the lookup answers with the full-size
    // image rather than null.
    EXPECT_EQ(store.FindImage(8, 40), image);
    EXPECT_EQ(store.GetImageCount(), 1);
    store.SetByteBudget(store.GetStoredBytes() + 43 * 40 * 4);
    CDIBDC32* copy = store.FindImage(8, 40);
    ASSERT_NE(copy, image);
    EXPECT_EQ(copy->GetBitmap()->GetLogicalWidth(), 40);
    EXPECT_EQ(store.GetImageCount(), 2);
}

// The primitives' shade maps are charged to the same budget as the images, by their NPF
// headers before they are decoded, and given back when the primitive goes.
TEST_F(GraphicStoreTest, PrimitiveMapsAreChargedToTheBudgetAndGivenBack)
{
    const std::vector<uint8_t> map = MakeNPF(8, 8, 0x00000010u);  // 256 decoded bytes
    // Room for 1024 bytes. Image 1 takes 256, primitive 0x10 takes 512 for two maps and 0x11 takes
    // 256 for one, which fills it exactly. The map of 0x12 and the 16 bytes of image 2 are then
    // both refused.
    store.SetByteBudget(4 * 256);
    AddImage(1, 10, MakeNPF(8, 8, 0xFF000000u));
    const std::string trace = Traced([&] {
        AddPrimitive(0x10, MakePrimitiveBlock(8, 8, map, map));
        AddPrimitive(0x11, MakePrimitiveBlock(8, 8, map, {}));
        AddPrimitive(0x12, MakePrimitiveBlock(8, 8, {}, map));  // one map more than there is room for
        AddImage(2, 10, MakeNPF(1, 1, 0xFF000002u));
    });
    EXPECT_EQ(2, CountOf(trace, kOverBudget)) << trace;
    EXPECT_NE(std::string::npos, trace.find("primitive 0x00000012 with maps of 256 bytes would pass")) << trace;
    EXPECT_EQ(store.GetPrimitiveCount(), 2);
    EXPECT_EQ(store.FindPrimitive(0x12), nullptr);
    EXPECT_EQ(store.FindImage(2, 0), nullptr) << "the maps leave no room for the image";
    // The two totals are reported apart, 768 for maps and 256 for images, although one limit
    // applies to their sum.
    EXPECT_EQ(store.GetPrimitiveBytes(), 3 * 256);
    EXPECT_EQ(store.GetStoredBytes(), 256);

    // A deletion gives the maps back at once; a replacement gives back the old before it is
    // charged; a clear gives back all.
    MsgBuilder del(20174);
    del.I32(0x10);
    store.OnMessage(del.Get());
    // The 512 bytes of 0x10 are gone without emptying the garbage list: primitives do not wait
    // there as images do.
    EXPECT_EQ(store.GetPrimitiveBytes(), 256);
    AddPrimitive(0x11, MakePrimitiveBlock(8, 8, map, map));
    AddPrimitive(0x12, MakePrimitiveBlock(8, 8, {}, {}));
    EXPECT_NE(store.FindPrimitive(0x11), nullptr);
    // After the replacement 0x11 holds two maps and 0x12 holds none, so the total is 512 and not
    // 768, which it would be if the old map of 0x11 were still counted.
    EXPECT_EQ(store.GetPrimitiveBytes(), 2 * 256);
    store.OnMessage(MsgBuilder(20175).Get());
    EXPECT_EQ(store.GetPrimitiveBytes(), 0);
    AddImage(2, 10, MakeNPF(8, 8, 0xFF000002u));
    EXPECT_NE(store.FindImage(2, 0), nullptr);

    // A map that does not decode gives back what was charged for it.
    std::vector<uint32_t> stripes(64);
    for (size_t i = 0; i < stripes.size(); ++i)
        stripes[i] = i % 2 ? 0x10u : 0x20u;
    const std::vector<uint8_t> cut = MakeNPF(8, 8, stripes);
    // The shape is whole and the shadow lacks its last two bytes. The primitive fails as a unit,
    // so the charge for the good map has to be returned along with that for the bad one.
    AddPrimitive(0x13, MakePrimitiveBlock(8, 8, map, std::vector<uint8_t>(cut.begin(), cut.end() - 2)));
    EXPECT_EQ(store.FindPrimitive(0x13), nullptr);
    EXPECT_EQ(store.GetPrimitiveBytes(), 0);
}

// In queue mode the message worker and the link's thread may both handle store messages: adds,
// deletions and renders of primitives from two threads at once keep the table and its charge
// whole.
TEST_F(GraphicStoreTest, PrimitivesFromTwoThreadsAtOnceKeepTheirCharge)
{
    const std::vector<uint8_t> map = MakeNPF(8, 8, 0x00000010u);
    // Each thread works on 20 primitive ids of its own, from 0x1000 or 0x2000, so the threads
    // share the table and the totals but never the same entry. That keeps the render below from
    // losing its primitive to the other thread.
    auto work = [&](int base) {
        for (int i = 0; i < 200; ++i) {
            const int id = base + i % 20;
            // Every third round leaves out the shadow, so a primitive costs 256 or 512 bytes and
            // replacing one can change its charge in either direction.
            AddPrimitive(id, MakePrimitiveBlock(8, 8, map, i % 3 ? map : std::vector<uint8_t>()));
            if (i % 7 == 0) {
                MsgBuilder del(20174);
                // Removes an id five places ahead, never the one just added. Five rounds later
                // that id is added again, so both fresh adds and replacements occur.
                del.I32(base + (i + 5) % 20);
                store.OnMessage(del.Get());
            }
            AddNPF2(base + i % 5, id, 0, 0, 255, 0);
        }
    };
    std::thread other(work, 0x1000);
    work(0x2000);
    // Both threads must be done before the sum: it walks the table and reads the primitives
    // through plain pointers, which a deletion in progress could make stale.
    other.join();
    // The expected total is rebuilt from the charge recorded in each surviving primitive, so a
    // charge added or returned twice shows as a difference.
    int64_t held = 0;
    for (int base : {0x1000, 0x2000})
        for (int k = 0; k < 20; ++k)
            if (CDIBPrimitive* p = store.FindPrimitive(base + k))
                held += p->m_chargedBytes;
    EXPECT_GT(store.GetPrimitiveCount(), 0);
    EXPECT_EQ(store.GetPrimitiveBytes(), held);
    store.OnMessage(MsgBuilder(20175).Get());
    EXPECT_EQ(store.GetPrimitiveBytes(), 0);
    EXPECT_EQ(store.GetPrimitiveCount(), 0);
}

// An NPF2 image is checked by the size its primitive renders before it is rendered: a render
// sets the visible height of the primitive's map, which a refused one leaves as it was.
TEST_F(GraphicStoreTest, NPF2RenderPastTheBudgetIsRefusedBeforeItIsRendered)
{
    AddPrimitive(0x42, MakePrimitiveBlock(8, 8, MakeNPF(8, 8, 0x00000010u), {}));
    CDIBPrimitive* p = store.FindPrimitive(0x42);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->m_shape->GetVisibleHeight(), 8);
    // Room for a render of 8 x 12, not of 8 x 13.
    store.SetByteBudget(store.GetPrimitiveBytes() + 8 * 12 * 4);
    // Height 13 needs 8 * 13 * 4 = 416 bytes and 384 are left beside the primitive's own map.
    // Height 12 needs exactly 384 and succeeds below.
    const std::string trace = Traced([&] { AddNPF2(9, 0x42, 0, 0, 255, 13); });
    EXPECT_EQ(1, CountOf(trace, kOverBudget)) << trace;
    EXPECT_EQ(p->m_shape->GetVisibleHeight(), 8) << "not rendered";
    EXPECT_EQ(store.FindImage(9, 0), nullptr);
    AddNPF2(9, 0x42, 0, 0, 255, 12);
    ASSERT_NE(store.FindImage(9, 0), nullptr);
    EXPECT_EQ(store.FindImage(9, 0)->GetBitmap()->GetHeight(), 12);
}

// Maps of 4096 x 4096 whose streams are only the end opcode: each would hold 64 MiB it never
// paints. Refused by the decoder, they hold nothing; maps of that size that do paint every
// pixel are charged, and past the budget refused before they are made.
TEST_F(GraphicStoreTest, LargeMapsThatEndAtOnceAreRefusedAndWholeOnesCharged)
{
    std::vector<uint8_t> endOnly = {0x00, 0x10, 0x00, 0x10, 1, 0, 0, 0, 0xF0};
    const std::string trace = Traced([&] {
        for (int i = 0; i < 20; ++i)
            AddPrimitive(0x100 + i, MakePrimitiveBlock(64, 64, endOnly, endOnly));
    });
    EXPECT_EQ(store.GetPrimitiveCount(), 0);
    EXPECT_EQ(store.GetPrimitiveBytes(), 0);
    // Each primitive carries two such maps but just one message appears for it, so the first map
    // that fails ends the load.
    EXPECT_EQ(20, CountOf(trace, "NPF: stream ends after 0 rows")) << trace;

    // One 4096-wide row of one word, repeated: an NPF of 4096 x 4096 in 128 kB.
    std::vector<uint8_t> whole = {0x00, 0x10, 0x00, 0x10, 1, 0, 1, 0, 0x10, 0, 0, 0};
    std::vector<uint8_t> stream;
    // 4096 * 4096 = 16,777,216 pixels make 65,793 runs of 255 and a last run of 1. At two bytes a
    // run that is 131,588 bytes.
    for (int64_t left = int64_t(4096) * 4096; left > 0; left -= 255) {
        const int n = int(std::min<int64_t>(left, 255));
        stream.push_back(uint8_t(0x30 | n >> 4));  // opcode 3: count 8 bits, index 4 bits
        // The count is split over the two bytes and the index in the low four bits is 0: a run of
        // 255 is written as 0x3F 0xF0, the last run of 1 as 0x30 0x10.
        stream.push_back(uint8_t((n & 15) << 4));
    }
    stream.push_back(0xF0);
    whole.insert(whole.end(), stream.begin(), stream.end());
    const int64_t mapBytes = int64_t(4096) * 4096 * 4;
    // Room for three maps. The first primitive takes two, and the second needs two where one is
    // left, so it is refused whole and not stored with a single map.
    store.SetByteBudget(3 * mapBytes);
    const std::string charged = Traced([&] {
        AddPrimitive(0x200, MakePrimitiveBlock(64, 64, whole, whole));
        AddPrimitive(0x201, MakePrimitiveBlock(64, 64, whole, whole));
    });
    EXPECT_NE(store.FindPrimitive(0x200), nullptr);
    EXPECT_EQ(store.FindPrimitive(0x201), nullptr);
    EXPECT_EQ(store.GetPrimitiveBytes(), 2 * mapBytes);
    EXPECT_EQ(1, CountOf(charged, kOverBudget)) << charged;
}

TEST_F(GraphicStoreTest, ClearEmptiesTheTableBeforeWidgetsRelease)
{
    AddImage(1, 10, MakeNPF(2, 2, 0xFF000000u));
    AddImage(2, 10, MakeNPF(2, 2, 0xFF000000u));
    AddPrimitive(5, MakePrimitiveBlock(4, 4, {}, {}));
    // Message 20112 clears the images; the primitives have a clear message of their own, 20175.
    store.OnMessage(MsgBuilder(20112).Get());
    EXPECT_EQ(store.GetImageCount(), 0);
    EXPECT_EQ(host.garbage.size(), 2u);
    EXPECT_EQ(host.releaseCalls, 1);
    EXPECT_EQ(host.countAtRelease, 0);
    EXPECT_EQ(store.GetPrimitiveCount(), 1) << "primitives are kept";
}

TEST_F(GraphicStoreTest, ReleaseAllKeepsPrimitives)
{
    AddImage(1, 10, MakeNPF(2, 2, 0xFF000000u));
    AddPrimitive(5, MakePrimitiveBlock(4, 4, {}, {}));
    store.ReleaseAll();
    EXPECT_EQ(store.GetImageCount(), 0);
    EXPECT_EQ(host.garbage.size(), 1u);
    EXPECT_EQ(store.GetPrimitiveCount(), 1);
    // Without a main window the images are released at once.
    store.SetHost(nullptr);
    AddImage(1, 10, MakeNPF(2, 2, 0xFF000000u));
    store.ReleaseAll();
    // Still the one image from the first release: the second went without passing through the
    // host, which was detached by then.
    EXPECT_EQ(host.garbage.size(), 1u);
}

TEST_F(GraphicStoreTest, PrimitiveRendersIntoAnNPF2Image)
{
    // Shape: every pixel inside (coverage 16).
    AddPrimitive(0x42, MakePrimitiveBlock(6, 5, MakeNPF(6, 5, 0x00000010u), {}), 0x10);
    ASSERT_EQ(store.GetPrimitiveCount(), 1);
    CDIBPrimitive* p = store.FindPrimitive(0x42);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_xOffset, 1) << "render parameters follow the padded block";
    EXPECT_EQ(p->m_yOffset, 2);
    // Height 0 asks for the primitive's own height, 5 here. A larger value, such as the 12 further
    // down, stretches the result.
    AddNPF2(9, 0x42, 0x0000FF, 0x00FF00, 255, 0);
    CDIBDC32* img = store.FindImage(9, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->GetBitmap()->GetLogicalWidth(), 6);
    EXPECT_EQ(img->GetBitmap()->GetHeight(), 5);
    // Flat rendering: opaque black where the shape lies, transparent outside (offset 1, 2).
    uint32_t inside = img->GetBitmap()->GetBits()[3 * img->GetBitmap()->GetRowPitch() + 2];
    // The inside sample is column 2, row 3, which the offset maps to pixel (1, 1) of the shape;
    // pixel (0, 0) lies before the offset in both directions. Rows are stepped by the pitch and
    // not the width: 6 pixels are padded to 8, so the inside sample has index 3 * 8 + 2 = 26.
    uint32_t outside = img->GetBitmap()->GetBits()[0];
    EXPECT_EQ(inside, 0xFF000000u);
    EXPECT_EQ(outside >> 24, 0u);

    // Taller than stored: the middle row repeats.
    AddNPF2(10, 0x42, 0, 0, 255, 12);
    ASSERT_NE(store.FindImage(10, 0), nullptr);
    EXPECT_EQ(store.FindImage(10, 0)->GetBitmap()->GetHeight(), 12);

    // Replacing the primitive does not touch images already made from it.
    AddPrimitive(0x42, MakePrimitiveBlock(3, 3, {}, {}));
    EXPECT_EQ(store.GetPrimitiveCount(), 1);
    EXPECT_EQ(store.FindImage(9, 0)->GetBitmap()->GetLogicalWidth(), 6);
    MsgBuilder del(20174);
    del.I32(0x42);
    store.OnMessage(del.Get());
    EXPECT_EQ(store.GetPrimitiveCount(), 0);
}

TEST_F(GraphicStoreTest, PrimitiveWithoutMapsRendersTransparent)
{
    AddPrimitive(1, MakePrimitiveBlock(4, 3, {}, {}));
    // White at full alpha is requested, so zero pixels can come just from the missing maps. The
    // image is still made, in the size of the primitive.
    AddNPF2(2, 1, 0xFFFFFF, 0xFFFFFF, 255, 0);
    CDIBDC32* img = store.FindImage(2, 0);
    ASSERT_NE(img, nullptr);
    const CKTDibDC* b = img->GetBitmap();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(b->GetBits()[y * b->GetRowPitch() + x], 0u);
}

TEST_F(GraphicStoreTest, MalformedPrimitivesAreRefused)
{
    std::vector<uint8_t> npf = MakeNPF(4, 4, 0x10u);
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
    } cases[] = {
        {"shorter than its header", {1, 0, 0, 0}},
        {"shape longer than the block", MakePrimitiveBlock(4, 4, npf, {})},
        {"shape that does not decode", MakePrimitiveBlock(4, 4, std::vector<uint8_t>(20, 0xAB), {})},
        {"shadow that does not decode", MakePrimitiveBlock(4, 4, npf, std::vector<uint8_t>(9, 0xFF))},
    };
    // Cuts three bytes off the end while the header keeps the full shape length, so that length
    // now points past the end of the block.
    cases[1].block.resize(cases[1].block.size() - 3);
    // The declared length counts bytes that are not there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddPrimitive(7, c.block);
        EXPECT_EQ(store.GetPrimitiveCount(), 0);
    }
    MsgBuilder m(20173);
    // Here the message itself is too short: it declares a block of 1000 bytes and 4 follow.
    m.I32(7).I32(0).I32(10).I32(1000).I32(0);
    store.OnMessage(m.Get());
    EXPECT_EQ(store.GetPrimitiveCount(), 0);
}

TEST_F(GraphicStoreTest, CachedImageComesBackInALaterSession)
{
    uint8_t rid[16];
    for (int i = 0; i < 16; ++i)
        rid[i] = uint8_t(0xA0 + i);
    // With a resource id the add goes out as 20167, which stores the image and also saves its
    // bytes in the cache under that id.
    AddImage(11, 0, TestPNG(), 0, 0, 0, rid);
    ASSERT_NE(store.FindImage(11, 0), nullptr);

    // A new store and manager on the same directory, as after a restart.
    CGraphicStore later;
    delete g_pResourceManager;
    g_pResourceManager = new CResourceManager(dir.Path().c_str());
    // The new manager starts with no ids. The scan fills its index from the files in the
    // directory, and the message below depends on it.
    g_pResourceManager->ScanCache();
    ASSERT_EQ(g_pResourceManager->GetIdCount(), 1);
    MsgBuilder m(20166);
    // The image is asked for as 12 although it was saved as 11: the cache is keyed by the 16-byte
    // id alone. The point also comes from this message and not from the cached file.
    m.I32(12).I32(1).I32(3).I32(4).I32(0).Raw(rid, 16);
    later.OnMessage(m.Get());
    CDIBDC32* img = later.FindImage(12, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->m_leftMargin, 3);
    EXPECT_EQ(img->m_rightMargin, 4);
    EXPECT_EQ(img->GetBitmap()->GetLogicalWidth(), 32);

    // An id without a cache file stores nothing and leaves the old image removed.
    uint8_t missing[16] = {1};
    MsgBuilder m2(20166);
    m2.I32(12).I32(0).I32(0).Raw(missing, 16);
    later.OnMessage(m2.Get());
    // The old image is removed before the load is known to succeed, as with a failed add.
    EXPECT_EQ(later.FindImage(12, 0), nullptr);
}

TEST_F(GraphicStoreTest, RawResourcesAreCachedWithTheTypeOfTheirKind)
{
    const struct {
        int kind, type;
    } cases[] = {{2, kResourceJPEG}, {5, kResourcePNG}, {0, kResourceRaw}, {9, kResourceRaw}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The kind in the first byte gives each case its own resource id, so no case can read back
        // the file of another.
        uint8_t rid[16] = {uint8_t(c.kind), 0x55};
        std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
        MsgBuilder m(20186);
        // Here the length comes before the resource id, the reverse of 20167. The same five bytes
        // are sent for every kind, so the stored type can come from the kind field alone and not
        // from looking at the data.
        m.I32(c.kind).I32(0).I32(0).I32(int(bytes.size())).Raw(rid, 16).Bytes(bytes);
        store.OnMessage(m.Get());
        CResourceData res;
        ASSERT_EQ(g_pResourceManager->LoadResource(rid, &res), 1);
        EXPECT_EQ(res.m_type, c.type);
        EXPECT_EQ(std::vector<uint8_t>(res.m_data, res.m_data + res.m_length), bytes);
    }
    // A length beyond the message saves nothing.
    uint8_t rid[16] = {0x77};
    MsgBuilder m(20186);
    m.I32(5).I32(0).I32(0).I32(4000).Raw(rid, 16).I32(1);
    store.OnMessage(m.Get());
    char path[CResourceManager::kPathSize];
    g_pResourceManager->MakePath(rid, path);
    // The path is computed from the id and checked on disk, so even a partly written file would
    // make the test fail.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(store.GetImageCount(), 0) << "no image is made";
}

// GL: textures and the deletion batches.
class GraphicStoreGLTest : public GraphicStoreTest {
protected:
    void SetUp() override
    {
        // The base part runs first because gtest calls TearDown even after a skip, and TearDown
        // expects the saved manager and the new one to be in place.
        GraphicStoreTest::SetUp();
        gl = CGLHarness::Get(64, 64);
        if (!gl)
            GTEST_SKIP() << CGLHarness::Error();
    }
    CGLHarness* gl = nullptr;
};

TEST_F(GraphicStoreGLTest, ScaledCopyOnlyWhileTheBitmapExists)
{
    AddImage(8, 10, MakeNPF(64, 32, 0xFF102030u));
    CDIBDC32* img = store.FindImage(8, 0);
    // Making the texture gives up the bitmap, as the next line checks. A scaled copy is made from
    // the bitmap's pixels, so from here on there is nothing to scale.
    ASSERT_NE(img->GetGLDIB(), nullptr);
    EXPECT_EQ(img->GetBitmap(), nullptr);
    EXPECT_EQ(store.FindImage(8, 16), img) << "after the first draw the unscaled image answers";
    EXPECT_EQ(store.GetImageCount(), 1);
}

TEST_F(GraphicStoreGLTest, DeletionBatchesForwardToTheQueue)
{
    CGLDeleteQueue* q = CGLDeleteQueue::Instance();
    // The queue is one shared instance, so anything left in it by earlier work is flushed before
    // the pending counts are compared.
    store.FlushDeletes();
    GLuint names[3];
    glGenTextures(1, &names[0]);
    glGenBuffers(2, &names[1]);
    // This value stands for no GL object; queueing it must leave both counts at 0.
    store.QueueDeleteBuffer(0xFFFFFFFFu);
    store.QueueDeleteTexture(0xFFFFFFFFu);
    EXPECT_EQ(q->PendingBuffers(), 0);
    EXPECT_EQ(q->PendingTextures(), 0);
    store.QueueDeleteTexture(names[0]);
    store.QueueDeleteBuffer(names[1]);
    store.QueueDeleteBuffer(names[2]);
    EXPECT_EQ(q->PendingBuffers(), 2);
    EXPECT_EQ(q->PendingTextures(), 1);
    // Deletion is deferred: the names stay pending until this flush, which needs the harness's GL
    // context to be current.
    store.FlushDeletes();
    EXPECT_EQ(q->PendingBuffers(), 0);
    EXPECT_EQ(q->PendingTextures(), 0);
    EXPECT_FALSE(glIsTexture(names[0]));
    EXPECT_FALSE(glIsBuffer(names[1]));
}

}  // namespace
