// What the message-level fuzz targets let an input make the process hold. Every budget runs
// scaled down (budgets::SetScaleDivisor), and after each message the heap the allocator counts
// as held and the process's threads must stay within the scaled parts and side bounds, a small
// allowance per input byte read so far and a base measured once at the start: anything an input
// makes the viewer hold that no budget counts then stops the fuzzer with a report.
#pragma once

#include "foundation/Budgets.h"
#include "foundation/KTThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OVIX_FUZZ_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVIX_FUZZ_SANITIZER_HEAP 1
#endif

#ifdef OVIX_FUZZ_SANITIZER_HEAP
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC's runtimes have these without the header.
extern "C" {
size_t __sanitizer_get_current_allocated_bytes(void);
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif
#else
#include <malloc.h>
#endif

#include <fcntl.h>
#include <unistd.h>

namespace fuzz_bounds {

// Small enough that a path holding a few hundred bytes for each byte of input stands out within
// what a kept input may be, large enough that the seeds' pictures, cameras and plans still fit.
constexpr int64_t kScaleDivisor = 64;
// What an input may hold beside the budgets for each of its bytes: its own copies (the fuzzer's,
// the message's, the queue's), and the records and strings the surfaces keep as read.
constexpr int64_t kHeapPerInputByte = 16;
// Beside the base: the caches that fill over the first inputs and stay (fontconfig's, Mesa's
// shader variants, the fuzzer's corpus).
constexpr int64_t kHeapSlack = 8 * budgets::kMiB;
// Threads that have left their function and are not gone yet, and the workers a session runs
// without an input's asking for them (the message worker, the audio device).
constexpr int kThreadSlack = 4;

#ifdef OVIX_FUZZ_SANITIZER_HEAP
// What the fuzzer itself holds (its corpus grows through a run, its copy of each input) is
// allocated and freed on the entry's thread between inputs and left out. Everything else is
// counted here as it is allocated and freed, with its peak: a decode that allocates and frees
// hundreds of megabytes within one message shows as well as what stays.
inline thread_local bool t_entryThread = false;
inline thread_local bool t_inInput = false;
inline std::atomic<int64_t> g_held{0};
inline std::atomic<int64_t> g_peak{0};

inline void OnMalloc(const volatile void*, size_t n)
{
    if (t_entryThread && !t_inInput)
        return;
    const int64_t now = g_held.fetch_add(int64_t(n), std::memory_order_relaxed) + int64_t(n);
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

inline void OnFree(const volatile void* p)
{
    if (!p || (t_entryThread && !t_inInput))
        return;
    g_held.fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(p))), std::memory_order_relaxed);
}
#endif

// Marks one input's run on the entry's thread.
struct InputScope {
    InputScope()
    {
#ifdef OVIX_FUZZ_SANITIZER_HEAP
        t_inInput = true;
#endif
    }
    ~InputScope()
    {
#ifdef OVIX_FUZZ_SANITIZER_HEAP
        t_inInput = false;
#endif
    }
};

struct State {
    bool based = false;
    int64_t heapBase = 0;
    int threadBase = 0;   // the system's count
    int startedBase = 0;  // the viewer's own (CKTThread)
    int64_t heapBudgets = 0;
    int threadBudgets = 0;
};

inline State& Shared()
{
    static State state;
    return state;
}

// What the allocator counts as held at the start: a sanitizer's live bytes (what ASan holds in
// quarantine is freed and not counted), else glibc's bytes in use.
inline int64_t HeapHeld()
{
#ifdef OVIX_FUZZ_SANITIZER_HEAP
    return int64_t(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks + m.hblkhd);
#endif
}

// Held since the base, and the most held since the last call (without a sanitizer's hooks: what
// glibc counts as held now, for both).
inline void HeldSinceBase(int64_t base, int64_t* now, int64_t* peak)
{
#ifdef OVIX_FUZZ_SANITIZER_HEAP
    (void)base;
    *now = g_held.load(std::memory_order_relaxed);
    *peak = g_peak.exchange(*now, std::memory_order_relaxed);
    if (*peak < *now)
        *peak = *now;
#else
    *now = *peak = HeapHeld() - base;
#endif
}

// The process's threads as the system counts them (field 20 of /proc/self/stat).
inline int ThreadsNow()
{
    char buf[1024];
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = 0;
    // The name in parentheses may hold spaces: fields are counted from its closing one (field 2).
    const char* p = strrchr(buf, ')');
    if (!p)
        return 0;
    for (int field = 2; field < 20 && p; ++field)
        p = strchr(p + 1, ' ');
    return p ? atoi(p + 1) : 0;
}

// Before any budget is made.
inline void ScaleBudgets() { budgets::SetScaleDivisor(kScaleDivisor); }

// Once, on the entry's thread within an input, when what every input finds (the harness, its
// libraries) is in place.
inline void TakeBase()
{
    State& s = Shared();
    if (s.based)
        return;
    s.based = true;
#ifdef OVIX_FUZZ_SANITIZER_HEAP
    t_entryThread = true;
    __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
#endif
    s.heapBase = HeapHeld();
#ifdef OVIX_FUZZ_SANITIZER_HEAP
    g_held = 0;
    g_peak = 0;
#endif
    s.threadBase = ThreadsNow();
    s.startedBase = CKTThread::RunningCount();
    for (const budgets::Bound& b : budgets::kParts)
        s.heapBudgets += budgets::Scaled(b.amount);
    for (const budgets::Bound& b : budgets::kSideBounds) {
        if (strcmp(b.unit, "bytes") == 0)
            s.heapBudgets += budgets::Scaled(b.amount);
        else if (strcmp(b.unit, "threads") == 0)
            s.threadBudgets += int(budgets::Scaled(b.amount));
    }
}

// At the start of each input of a target with no harness of its own: the first scales the
// budgets and takes the base.
inline void Begin()
{
    static const bool begun = [] {
        ScaleBudgets();
        TakeBase();
        return true;
    }();
    (void)begun;
}

// After each message (what names it, with its id when not negative): what is held past the
// bounds stops the run with a report. Threads are those the viewer started, unless whole: then
// every thread of the process, as the system counts them (dearer to read: at a session's ends).
inline void Check(const char* target, const char* what, int id, size_t inputBytes, bool whole = false)
{
    const State& s = Shared();
    if (!s.based)
        return;
    char after[96];
    if (id >= 0)
        snprintf(after, sizeof after, "%s %d", what, id);
    else
        snprintf(after, sizeof after, "%s", what);
    int64_t now = 0, peak = 0;
    HeldSinceBase(s.heapBase, &now, &peak);
    const int64_t allowance = kHeapPerInputByte * int64_t(inputBytes);
    const int64_t heapBound = s.heapBase + kHeapSlack + s.heapBudgets + allowance;
    if (s.heapBase + peak > heapBound) {
        fprintf(stderr,
                "%s: after %s (%zu input bytes read) the heap holds %lld bytes (%lld at its peak), past its "
                "bound of %lld (base %lld + %lld, scaled budgets %lld, %lld a byte read): something no budget "
                "counts\n",
                target, after, inputBytes, (long long)(s.heapBase + now), (long long)(s.heapBase + peak),
                (long long)heapBound, (long long)s.heapBase, (long long)kHeapSlack, (long long)s.heapBudgets,
                (long long)kHeapPerInputByte);
        abort();
    }
    const int base = whole ? s.threadBase : s.startedBase;
    const int threads = whole ? ThreadsNow() : CKTThread::RunningCount();
    const int threadBound = base + s.threadBudgets + kThreadSlack;
    if (threads > threadBound) {
        fprintf(stderr,
                "%s: after %s (%zu input bytes read) %d threads %s, past the bound of %d (base %d, "
                "scaled bounds %d, %d more): a thread no bound counts\n",
                target, after, inputBytes, threads, whole ? "run in the process" : "the viewer started run",
                threadBound, base, s.threadBudgets, kThreadSlack);
        abort();
    }
}

}  // namespace fuzz_bounds
