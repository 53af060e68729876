// What the message-level fuzz targets let an input make the process hold. Every budget runs
// scaled down (budgets::SetScaleDivisor), and after each message the heap the allocator counts
// as held and the process's threads must stay within the scaled parts and side bounds, a small
// allowance per input byte read so far and a base measured once at the start: anything an input
// makes the viewer hold that no budget counts then stops the fuzzer with a report.
#pragma once

#include "foundation/Budgets.h"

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
#include <sanitizer/allocator_interface.h>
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
// allocated and freed on the entry's thread between inputs: counted apart and left out.
inline thread_local bool t_entryThread = false;
inline thread_local bool t_inInput = false;
inline thread_local int64_t t_betweenInputs = 0;

inline void OnMalloc(const volatile void*, size_t n)
{
    if (t_entryThread && !t_inInput)
        t_betweenInputs += int64_t(n);
}

inline void OnFree(const volatile void* p)
{
    if (t_entryThread && !t_inInput && p)
        t_betweenInputs -= int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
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
    int threadBase = 0;
    int64_t heapBudgets = 0;
    int threadBudgets = 0;
};

inline State& Shared()
{
    static State state;
    return state;
}

// What the allocator counts as held now: a sanitizer's live bytes (what ASan holds in quarantine
// is freed and not counted), else glibc's bytes in use.
inline int64_t HeapHeld()
{
#ifdef OVIX_FUZZ_SANITIZER_HEAP
    return int64_t(__sanitizer_get_current_allocated_bytes()) - t_betweenInputs;
#else
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks + m.hblkhd);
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
    s.threadBase = ThreadsNow();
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
// bounds stops the run with a report.
inline void Check(const char* target, const char* what, int id, size_t inputBytes)
{
    const State& s = Shared();
    if (!s.based)
        return;
    char after[96];
    if (id >= 0)
        snprintf(after, sizeof after, "%s %d", what, id);
    else
        snprintf(after, sizeof after, "%s", what);
    const int64_t heap = HeapHeld();
    const int64_t allowance = kHeapPerInputByte * int64_t(inputBytes);
    const int64_t heapBound = s.heapBase + kHeapSlack + s.heapBudgets + allowance;
    if (heap > heapBound) {
        fprintf(stderr,
                "%s: after %s (%zu input bytes read) the heap holds %lld bytes, past its bound of %lld "
                "(base %lld + %lld, scaled budgets %lld, %lld a byte read): something no budget counts\n",
                target, after, inputBytes, (long long)heap, (long long)heapBound, (long long)s.heapBase,
                (long long)kHeapSlack, (long long)s.heapBudgets, (long long)kHeapPerInputByte);
        abort();
    }
    const int threads = ThreadsNow();
    const int threadBound = s.threadBase + s.threadBudgets + kThreadSlack;
    if (threads > threadBound) {
        fprintf(stderr,
                "%s: after %s (%zu input bytes read) the process runs %d threads, past the bound of %d "
                "(base %d, scaled bounds %d, %d more): a thread no bound counts\n",
                target, after, inputBytes, threads, threadBound, s.threadBase, s.threadBudgets, kThreadSlack);
        abort();
    }
}

}  // namespace fuzz_bounds
