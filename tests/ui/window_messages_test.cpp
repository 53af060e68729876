// The main window's own messages: text widths, file transfer, bitmap fonts, animation batches
// and the cursor.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <fstream>
#include <iterator>

#include "foundation/Debug.h"
#include "foundation/TempDir.h"
#include "graphics/FontServer.h"
#include "graphics/text/FontSelect.h"
#include "ui/FileSavePrompt.h"
#include "ui/GraphicStore.h"
#include "ui/store_test_util.h"
#include "ui/ui_test_util.h"

namespace fs = std::filesystem;

UiTime TestClock::now{1000000u, 0};

namespace {

constexpr int kW = 256, kH = 256;

std::string g_promptAnswer;
int g_prompts = 0;
const wchar_t* g_promptExt = L"txt";

int StandInPrompt(void*, wchar_t* buf, int size, const wchar_t* ext)
{
    ++g_prompts;
    EXPECT_STREQ(ext, g_promptExt);
    if (g_promptAnswer.empty())
        return 0;
    std::wstring w(g_promptAnswer.begin(), g_promptAnswer.end());
    if (int(w.size()) >= size)
        return 0;
    std::copy(w.begin(), w.end(), buf);
    buf[w.size()] = 0;
    return 1;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WindowMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wnd = StartTestWindow(&harness, kW, kH);
        ASSERT_NE(nullptr, wnd) << CGLHarness::Error();
        SetFileSavePrompt(&StandInPrompt);
        g_prompts = 0;
        g_promptExt = L"txt";
    }
    void TearDown() override
    {
        wnd.reset();
        SetFileSavePrompt(nullptr);
    }
    void Dispatch(CKTMSG* m) { wnd->OnMessage(m); }
    void Offer(int id)
    {
        MsgBuilder m(20134);
        m.I32(id).Str("a").Str("b").Str("c").Str("txt");
        Dispatch(m.Get());
    }
    void Chunk(int total, int offset, const std::string& bytes)
    {
        MsgBuilder m(20135);
        m.I32(total).I32(offset).I32(int(bytes.size())).Raw(bytes.data(), int(bytes.size()));
        Dispatch(m.Get());
    }

    CGLHarness* harness = nullptr;
    SendCatcher sent;
    std::unique_ptr<CMainWnd> wnd;
    ScratchDir dir;
};

TEST_F(WindowMessagesTest, TextWidthsAreMeasuredWithTheCurrentFont)
{
    MsgBuilder m(20131);
    m.I32(5).I32(6).I32(18).I32(3).Str("W").Str("").Str("WWWW");
    Dispatch(m.Get());
    std::vector<SentMessage> r = sent.Of(20131);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].ints.size(), 6u);
    EXPECT_EQ(r[0].ints[0], 5);
    EXPECT_EQ(r[0].ints[1], 6);
    EXPECT_EQ(r[0].ints[2], 3);
    EXPECT_GT(r[0].ints[3], 5);
    EXPECT_LT(r[0].ints[4], r[0].ints[3]);
    EXPECT_GT(r[0].ints[5], 3 * r[0].ints[3] - 8);

    // A count the message cannot hold is dropped without a reply; a string cut short is
    // measured as empty, and so is one missing at the end.
    const int x = r[0].ints[3], empty = r[0].ints[4];
    sent.Clear();
    MsgBuilder big(20131);
    big.I32(1).I32(2).I32(18).I32(1000000).Str("W");
    Dispatch(big.Get());
    EXPECT_TRUE(sent.Of(20131).empty());
    MsgBuilder cut(20131);
    cut.I32(1).I32(2).I32(18).I32(3).Str("W").I32(400);
    Dispatch(cut.Get());
    r = sent.Of(20131);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ints, (std::vector<int>{1, 2, 3, x, empty, empty}));
    // Cut before the count: none.
    sent.Clear();
    MsgBuilder noCount(20131);
    noCount.I32(1).I32(2).I32(18).I16(3);
    Dispatch(noCount.Get());
    r = sent.Of(20131);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].ints, (std::vector<int>{1, 2, 0}));
}

TEST_F(WindowMessagesTest, FileTransferSavedWholeThroughBothURLForms)
{
    const struct {
        const char* prefix;
    } forms[] = {{"file://localhost"}, {"file://"}};
    int n = 0;
    for (const auto& f : forms) {
        SCOPED_TRACE(f.prefix);
        std::string path = dir.File("saved" + std::to_string(n) + ".txt");
        g_promptAnswer = f.prefix + path;
        sent.Clear();
        Offer(40 + n);
        std::vector<SentMessage> ok = sent.Of(20209);
        ASSERT_EQ(ok.size(), 1u);
        EXPECT_EQ(ok[0].ints, std::vector<int>{40 + n});
        Chunk(11, 0, "hello ");
        EXPECT_FALSE(fs::exists(path)) << "not in place before it is complete";
        Chunk(11, 6, "world");
        EXPECT_EQ(ReadText(path), "hello world");
        ++n;
    }
}

// An offer cut short is made with what it holds: without its extension when that is cut,
// not at all without its whole transfer id.
TEST_F(WindowMessagesTest, FileOffersCutShort)
{
    std::string path = dir.File("cut.bin");
    g_promptAnswer = "file://" + path;
    g_promptExt = L"";
    MsgBuilder noExt(20134);
    noExt.I32(61).Str("a").Str("b").Str("c").I32(8);
    Dispatch(noExt.Get());
    ASSERT_EQ(g_prompts, 1);
    std::vector<SentMessage> ok = sent.Of(20209);
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].ints, std::vector<int>{61});
    Chunk(2, 0, "ok");
    EXPECT_EQ(ReadText(path), "ok");
    MsgBuilder noId(20134);
    noId.I16(62);
    Dispatch(noId.Get());
    EXPECT_EQ(g_prompts, 1);
    EXPECT_EQ(sent.Of(20209).size(), 1u);
}

TEST_F(WindowMessagesTest, RefusedAndBrokenTransfersKeepTheExistingFile)
{
    std::string path = dir.File("keep.txt");
    std::ofstream(path) << "old";
    g_promptAnswer = "file://" + path;
    Offer(1);
    Chunk(10, 0, "new");
    Chunk(10, 5, "gap");  // not the next offset: refused
    Chunk(10, 3, "rest!!!");
    EXPECT_EQ(ReadText(path), "old");

    Offer(2);
    MsgBuilder lying(20135);
    lying.I32(100).I32(0).I32(90).I32(1);  // length beyond the message
    Dispatch(lying.Get());
    EXPECT_EQ(ReadText(path), "old");

    // Total 0 leaves no new file; a cancelled prompt sends nothing.
    std::string empty = dir.File("empty.txt");
    g_promptAnswer = "file://" + empty;
    Offer(3);
    Chunk(0, 0, "");
    EXPECT_FALSE(fs::exists(empty));
    g_promptAnswer.clear();
    sent.Clear();
    Offer(4);
    EXPECT_TRUE(sent.Of(20209).empty());
    EXPECT_EQ(g_prompts, 4);
    int leftovers = 0;
    for (auto& e : fs::directory_iterator(dir.Path()))
        leftovers += e.path().filename().string().find(".part") != std::string::npos;
    EXPECT_EQ(leftovers, 0);
    // Chunks without an open transfer are ignored.
    Chunk(3, 0, "abc");
}

int PartFiles(const std::string& dir)
{
    int n = 0;
    for (auto& e : fs::directory_iterator(dir))
        n += e.path().filename().string().find(".part") != std::string::npos;
    return n;
}

// A transfer goes to disk chunk by chunk: a total far above any font's limit is taken.
TEST_F(WindowMessagesTest, LargeTransfersAreTakenChunkByChunk)
{
    std::string path = dir.File("big.bin");
    g_promptAnswer = "file://" + path;
    Offer(5);
    Chunk(100 * 1024 * 1024, 0, "abc");
    Chunk(100 * 1024 * 1024, 3, "defg");
    ASSERT_EQ(1, PartFiles(dir.Path()));
    for (auto& e : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(7u, fs::file_size(e.path()));
    EXPECT_FALSE(fs::exists(path));
    // A new offer drops the unfinished one without a trace on disk.
    g_promptAnswer = "file://" + dir.File("next.bin");
    Offer(6);
    ASSERT_EQ(1, PartFiles(dir.Path()));
    for (auto& e : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(0u, fs::file_size(e.path()));
}

// A write the disk refuses ends the transfer: a trace line, no partial file, the old file kept.
TEST_F(WindowMessagesTest, FailedWriteEndsTheTransferAndLeavesNoPartialFile)
{
    std::string path = dir.File("full.bin");
    std::ofstream(path) << "old";
    g_promptAnswer = "file://" + path;
    Offer(7);
    // Files of this process may not grow past 4 KiB for the moment of the chunk.
    rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    rlimit small = saved;
    small.rlim_cur = 4096;
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    SetTraceEnabled(true);
    testing::internal::CaptureStderr();
    Chunk(10000, 0, std::string(8000, 'z'));
    const std::string trace = testing::internal::GetCapturedStderr();
    SetTraceEnabled(false);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_NE(std::string::npos, trace.find("write to " + path + " failed")) << trace;
    EXPECT_EQ(0, PartFiles(dir.Path()));
    EXPECT_EQ("old", ReadText(path));
    // The transfer is over: later chunks are ignored.
    Chunk(10000, 8000, std::string(2000, 'z'));
    EXPECT_EQ("old", ReadText(path));
    EXPECT_EQ(0, PartFiles(dir.Path()));
}

TEST_F(WindowMessagesTest, PathsFromFileURLs)
{
    EXPECT_STREQ(PathFromFileURL("file://localhost/home/a.txt"), "/home/a.txt");
    EXPECT_STREQ(PathFromFileURL("file:///home/a.txt"), "/home/a.txt");
    EXPECT_STREQ(PathFromFileURL("/plain"), "/plain");
}

TEST_F(WindowMessagesTest, AnimationBatchesApplyEveryEntry)
{
    SurfRecord root = Rect(10, CKTRect(0, 0, kW, kH), 0x404040);
    root.children.push_back(Rect(11, CKTRect(20, 20, 60, 40), 0x0000ff));
    root.children.push_back(Rect(12, CKTRect(120, 100, 80, 60), 0xff0000));
    Dispatch(CreateMessage(0, root).get());
    CSurf* a = wnd->FindById(11);
    CSurf* b = wnd->FindById(12);
    ASSERT_TRUE(a && b);
    MsgBuilder m(20122);
    m.I32(10).I32(0x40000).I32(5);
    auto entry = [&](int code, int flags, int surf, CKTRect r, int x, int y, int delay = -1) {
        m.I32(code).I32(flags).I32(0).I32(surf).I32(r.x).I32(r.y).I32(r.dx).I32(r.dy).I32(x).I32(y);
        if (delay >= 0)
            m.U16(delay);
    };
    entry(1, 0, 11, CKTRect(30, 30, 60, 40), 0, 0);
    entry(2, 0x1002, 12, CKTRect(), 0, 77, 500);  // immediate alpha, with a delay to skip
    entry(1, 0x1000, 999, CKTRect(), 0, 0, 10);   // missing surf: consumed and skipped
    entry(34, 2, 12, CKTRect(), 1, 45);           // immediate rotation about y
    entry(8, 0, 11, CKTRect(), 12, 0);            // frame surf 12
    Dispatch(m.Get());
    EXPECT_NE(a->FindAnimationByKey(ANIM_RECT), nullptr);
    EXPECT_EQ(a->FindAnimationByKey(ANIM_RECT)->m_duration, 450u);
    EXPECT_EQ(b->m_alpha, 77);
    EXPECT_EQ(b->FindAnimationByKey(ANIM_ALPHA), nullptr);
    EXPECT_EQ(b->m_rotation[1], 45);
    EXPECT_NE(a->FindAnimationByKey(ANIM_VIEW), nullptr);
}

}  // namespace

#include "ui/SurfCursor.h"

namespace {

TEST_F(WindowMessagesTest, CursorStateAfterItsMessages)
{
    CSurfCursor* c = wnd->GetCursor();
    ASSERT_NE(c, nullptr);
    SetUiClock(&TestClock::Get);
    TestClock::SetMs(0);
    // 20147: alpha, fill alpha, fill colour, ring colour, animated over 250 ms.
    auto colours = RecordMessage(20147, 1);
    colours->AddByte(200);
    colours->AddByte(50);
    colours->AddColor24(0x00FF00);
    colours->AddColor24(0x0000FF);
    Dispatch(colours.get());
    ASSERT_NE(c->FindAnimationByKey(ANIM_ALPHA), nullptr);
    EXPECT_EQ(c->FindAnimationByKey(ANIM_ALPHA)->m_to, 200);
    EXPECT_EQ(c->FindAnimationByKey(ANIM_ALPHA)->m_duration, 250u);
    TestClock::SetMs(300);
    c->StepAnimations(UiNow());
    EXPECT_EQ(c->m_alpha, 200);
    EXPECT_EQ(c->m_fillAlpha, 50);
    EXPECT_EQ(c->m_fillColour, 0x00FF00);
    EXPECT_EQ(c->m_ringColour, 0x0000FF);
    // 20146 with 0: the cursor goes to the main window.
    MsgBuilder osd(20146);
    osd.I32(0);
    Dispatch(osd.Get());
    EXPECT_EQ(c->m_targetId, wnd->m_id);
    // Its own draw, outside the tree's pass.
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, kW, kH));
    SurfDrawContext dc;
    EXPECT_EQ(c->Draw(255, clip, wnd->GetBaseMatrix(), dc), 1);
    SetUiClock(nullptr);
}

}  // namespace

// A completed bitmap font set asks for a frame: the texts are prepared again and drawn.
TEST_F(WindowMessagesTest, CompletedBitmapFontSetSetsTheRedrawBit)
{
    // The set is written into the private directory: a scratch one here.
    const char* base = getenv("TMPDIR");
    const std::string savedTmp = base ? base : "";
    setenv("TMPDIR", dir.Path().c_str(), 1);
    const std::string bytes(64, 'x');
    wnd->SetState(wnd->GetState() & ~SURF_REDRAW);
    MsgBuilder first(20123);
    first.I32(int(bytes.size())).I32(0).I32(32).Raw(bytes.data(), 32);
    Dispatch(first.Get());
    EXPECT_EQ(0u, wnd->GetState() & SURF_REDRAW) << "not before the set is complete";
    MsgBuilder last(20123);
    last.I32(int(bytes.size())).I32(32).I32(32).Raw(bytes.data(), 32);
    Dispatch(last.Get());
    EXPECT_NE(0u, wnd->GetState() & SURF_REDRAW);
    EXPECT_EQ(64, int(fs::file_size(dir.Path() + "/ovix-viewer/RODIVEVIVU.FONT")));
    if (base)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
}
