// What a frame takes on Mesa's software renderer, measured as the window paces by it: the CPU
// time of the drawing thread and of the rasterizer threads it hands its work to, and the GPU
// time of the timer query.
#include <gtest/gtest.h>

#include <dirent.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "graphics/gl/FrameTime.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "graphics/gl_harness.h"

namespace {

const int kSide = 256;

int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool HasRasterizerThreads()
{
    bool found = false;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            found = found || name.rfind("llvmpipe-", 0) == 0;
        }
        closedir(d);
    }
    return found;
}

class FrameTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = CGLHarness::Get(kSide, kSide);
        ASSERT_NE(nullptr, h) << CGLHarness::Error();
        ASSERT_TRUE(h->MakeCurrent());
        CreateShaderPrograms();
        h->PixelMatrix(m);
        quad.SetRect(CKTRect(0, 0, kSide, kSide));
    }
    void TearDown() override { DeleteShaderPrograms(); }
    // Half-transparent window-sized squares, each blended over the last: work for the
    // rasterizer threads, little for the thread that asks for it.
    void Fill(int squares)
    {
        for (int i = 0; i < squares; ++i)
            g_pFlatColorShader->DrawStrip(m, 128, 0x204080 + i, quad.GetBuffer(), 12, GL_SRC_ALPHA,
                                          GL_ONE_MINUS_SRC_ALPHA, 4);
        glFinish();
    }
    CGLHarness* h = nullptr;
    float m[16];
    CFillRectVBO quad;
};

TEST_F(FrameTime, TheTimerQueryGivesEachFramesGPUTimeOnce)
{
    if (!epoxy_has_gl_extension("GL_ARB_timer_query") && !epoxy_has_gl_extension("GL_EXT_timer_query"))
        GTEST_SKIP() << "no timer query";
    CGPUFrameTimer timer;
    EXPECT_EQ(0, timer.Take()) << "nothing timed yet";
    // The first query of a context may answer nonsense (Mesa's software renderer answers the
    // time since its start): no more than the time that passed. First in the file for that.
    const auto t0 = std::chrono::steady_clock::now();
    timer.Begin();
    Fill(1);
    timer.End();
    glFinish();
    const int64_t first = timer.Take();
    const int64_t firstWall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    timer.Begin();
    Fill(2000);
    timer.End();
    glFinish();
    const int64_t costly = timer.Take();
    const int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(first, firstWall);
    EXPECT_GT(costly, 0);
    EXPECT_LE(costly, wall);
    EXPECT_EQ(0, timer.Take()) << "each result once";
}

TEST_F(FrameTime, TheRasterizerThreadsTimeIsCounted)
{
    Fill(1);
    if (!HasRasterizerThreads())
        GTEST_SKIP() << "the renderer draws on the calling thread";
    CFrameCpuTime frame;
    const int64_t own0 = ThreadCpuNs();
    frame.Start();
    Fill(2000);
    const int64_t measured = frame.Stop();
    const int64_t own = ThreadCpuNs() - own0;
    EXPECT_GE(measured, own);
    EXPECT_GT(measured - own, own / 2) << "measured " << measured << " ns, the thread's own " << own << " ns";
}

// A test's CPU clock stands in for the threads'.
int64_t g_fakeNs = 0;
int64_t FakeClock() { return g_fakeNs; }

TEST_F(FrameTime, ATestsClockIsReadInstead)
{
    SetFrameCpuClock(&FakeClock);
    CFrameCpuTime frame;
    g_fakeNs = 1000;
    frame.Start();
    Fill(10);
    g_fakeNs = 41000;
    EXPECT_EQ(40000, frame.Stop());
    EXPECT_EQ(0, frame.Stop()) << "once per start";
    SetFrameCpuClock(nullptr);
}

}  // namespace
