/*
 * Measures the cost of a frame in two independent ways. CFrameCpuTime samples the CPU clocks of
 * the calling thread and the rasterizer threads in Start and sums their growth in Stop, or reads
 * just g_clock when one is set. CGPUFrameTimer keeps elapsed-time queries in a ring: Begin takes a
 * slot, End marks it pending, and Take frees the slots whose results have arrived.
 */
#include "graphics/gl/FrameTime.h"

#include <epoxy/gl.h>

#include "graphics/gl/GLThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::atomic<int64_t (*)()> g_clock{nullptr};

// Gives -1 when the clock cannot be read, as for a thread that has ended; Start leaves such a
// thread out of its samples.
int64_t ClockNs(clockid_t id)
{
    timespec t{};
    if (clock_gettime(id, &t) != 0)
        return -1;
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Another thread's CPU clock, made as pthread_getcpuclockid makes it (the kernel's encoding
// of a thread's scheduler clock).
clockid_t ThreadClock(pid_t tid) { return clockid_t((~unsigned(tid) << 3) | 6u); }

// The rasterizer threads, looked for again at most once a second: they are made with the
// context and live as long as it does.
std::mutex g_scanLock;
std::vector<pid_t> g_rasterizers;
int64_t g_scannedAt = 0;
bool g_scanned = false;

bool IsRasterizer(const char* tid)
{
    char path[300];
    snprintf(path, sizeof path, "/proc/self/task/%s/comm", tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char name[32] = {0};
    // One byte fewer than the zeroed array is read, so the name stays terminated for strncmp.
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    return n > 0 && strncmp(name, "llvmpipe-", 9) == 0;
}

std::vector<pid_t> Rasterizers()
{
    std::lock_guard<std::mutex> lock(g_scanLock);
    const int64_t now = ClockNs(CLOCK_MONOTONIC);
    // g_scanned forces the first scan whatever the clock reads, since g_scannedAt starts at 0.
    if (g_scanned && now - g_scannedAt < 1000000000)
        return g_rasterizers;
    g_scanned = true;
    g_scannedAt = now;
    g_rasterizers.clear();
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && IsRasterizer(e->d_name))
                g_rasterizers.push_back(pid_t(atoi(e->d_name)));
        closedir(d);
    }
    // Returned by value, so the caller can walk the list after the lock is released.
    return g_rasterizers;
}

}  // namespace

void SetFrameCpuClock(int64_t (*clock)()) { g_clock = clock; }

void CFrameCpuTime::Start()
{
    m_started = true;
    m_start.clear();
    if (int64_t (*clock)() = g_clock.load()) {
        m_own = clock();
        return;
    }
    m_own = ClockNs(CLOCK_THREAD_CPUTIME_ID);
    for (pid_t tid : Rasterizers()) {
        const int64_t ns = ClockNs(ThreadClock(tid));
        if (ns >= 0)
            m_start.push_back(Sample{tid, ns});
    }
}

int64_t CFrameCpuTime::Stop()
{
    if (!m_started)
        return 0;
    m_started = false;
    if (int64_t (*clock)() = g_clock.load())
        return std::max<int64_t>(0, clock() - m_own);
    int64_t sum = std::max<int64_t>(0, ClockNs(CLOCK_THREAD_CPUTIME_ID) - m_own);
    for (const Sample& s : m_start) {
        const int64_t ns = ClockNs(ThreadClock(s.tid));
        // A thread at 5 ms in Start and 8 ms now adds 3 ms. One that has ended reads -1, which is
        // below its sample, and adds nothing.
        if (ns >= s.ns)
            sum += ns - s.ns;
    }
    return sum;
}

CGPUFrameTimer::~CGPUFrameTimer()
{
    // Names of a context that is gone went with it.
    if (m_support == 1 && OnGLThread())
        glDeleteQueries(kQueries, m_names);
}

bool CGPUFrameTimer::Supported()
{
    // Asked on first use, when a context is current. The query names are made in the same step, so
    // m_support == 1 also means that m_names is valid, which the destructor relies on.
    if (m_support < 0) {
        m_support = !epoxy_is_desktop_gl() ? 0
                    : (epoxy_has_gl_extension("GL_ARB_timer_query") || epoxy_has_gl_extension("GL_EXT_timer_query"))
                        ? 1
                        : 0;
        if (m_support)
            glGenQueries(kQueries, m_names);
    }
    return m_support == 1;
}

void CGPUFrameTimer::Begin()
{
    // GL allows one active GL_TIME_ELAPSED query at a time, so a Begin within an open frame is
    // ignored.
    if (!Supported() || m_active >= 0)
        return;
    // Every query still waiting for its result: this frame goes untimed.
    if (m_pending[m_next])
        return;
    m_active = m_next;
    m_next = (m_next + 1) % kQueries;
    m_begun[m_active] = ClockNs(CLOCK_MONOTONIC);
    glBeginQuery(GL_TIME_ELAPSED, m_names[m_active]);
}

void CGPUFrameTimer::End()
{
    // Begin may have started nothing; ending a query that is not active would be a GL error.
    if (m_active < 0)
        return;
    glEndQuery(GL_TIME_ELAPSED);
    m_pending[m_active] = true;
    m_active = -1;
}

int64_t CGPUFrameTimer::Take()
{
    if (m_support != 1)
        return 0;
    int64_t newest = 0;
    // Oldest first: results come in the order the frames were drawn.
    for (int k = 0; k < kQueries; ++k) {
        // m_next is the slot used longest ago: with m_next at 2 the walk goes 2, 3, 0, 1.
        const int i = (m_next + k) % kQueries;
        if (!m_pending[i] || i == m_active)
            continue;
        GLint ready = 0;
        glGetQueryObjectiv(m_names[i], GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready)
            break;
        GLuint64 ns = 0;
        glGetQueryObjectui64v(m_names[i], GL_QUERY_RESULT, &ns);
        // The slot is freed even if its value is dropped below, so Begin can use it again.
        m_pending[i] = false;
        const int64_t since = ClockNs(CLOCK_MONOTONIC) - m_begun[i];
        if (ns <= GLuint64(std::max<int64_t>(0, since)))
            newest = int64_t(ns);
    }
    return newest;
}
