// What drawing a frame really takes: the CPU time of the thread that draws and of a software
// renderer's threads, and the GPU's time where the context has a timer query. Frames are
// paced by it, whatever made them costly.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

// CPU time the frames drawn on the calling thread take, from Start to Stop (nanoseconds): the
// thread's own and that of Mesa's software rasterizer threads ("llvmpipe-N"), which draw what
// it asks for. Threads that come or go in between are not counted.
class CFrameCpuTime {
public:
    void Start();
    int64_t Stop();

private:
    struct Sample {
        pid_t tid;
        int64_t ns;
    };
    std::vector<Sample> m_start;
    int64_t m_own = 0;
    bool m_started = false;
};

// A test's CPU clock, read instead of the threads' (nanoseconds, any origin); null restores them.
void SetFrameCpuClock(int64_t (*clock)());

// The GPU's time for each frame's GL work, where the context has a timer query
// (GL_ARB_timer_query or GL_EXT_timer_query); results are read once they are there, without
// waiting, and one longer than the time since its frame began is dropped (Mesa's software
// renderer can answer one such). All calls on the render thread with the context current.
class CGPUFrameTimer {
public:
    ~CGPUFrameTimer();
    void Begin();
    void End();
    // The newest result that came since the last call (nanoseconds), or 0.
    int64_t Take();

private:
    enum { kQueries = 4 };
    bool Supported();
    unsigned m_names[kQueries] = {0, 0, 0, 0};
    bool m_pending[kQueries] = {false, false, false, false};
    int64_t m_begun[kQueries] = {0, 0, 0, 0};  // monotonic ns
    int m_next = 0;
    int m_active = -1;
    int m_support = -1;  // -1 not asked yet
};
