/*
 * Wraps POSIX threads, recursive mutexes and condition variables. A started thread shares a
 * reference-counted state with its handle and records its own end there, so the handle may go away
 * first and waits can be timed. A process-wide census counts threads from just before creation
 * until their function is left, detached ones included. The lock adds an owner mark and a depth to
 * the mutex, both changed only while it is held. The event keeps its flag under a mutex, so a
 * signal sent before the wait is not lost.
 */
#include "foundation/KTThread.h"

#include "foundation/Debug.h"
#include "foundation/KTTime.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <time.h>

// Shared between the handle and the thread: the thread's own end is recorded here,
// since probing a thread id cannot tell an ended thread from a running one.
struct CKTThread::State {
    CKTThread::ThreadProc proc = nullptr;
    void* arg = nullptr;
    // Fifteen characters and the terminator. The array starts zeroed, so the bounded copy in Start
    // leaves it terminated.
    char name[16] = {};
    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by mutex; it stays false when the thread is cancelled inside its function.
    bool done = false;
};

namespace {

// The threads not yet out of their function. Never destroyed: a detached thread may end while
// the process exits.
struct ThreadCensus {
    std::mutex mutex;
    std::condition_variable none;
    int running = 0;

    static ThreadCensus& Get()
    {
        static ThreadCensus& census = *new ThreadCensus;
        return census;
    }
    void Began()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++running;
    }
    void Ended()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0)
            none.notify_all();
    }
};

}  // namespace

void* CKTThread::ThreadMain(void* p)
{
    // Destroyed last, also when the thread is cancelled: it counts as ended once what it was
    // handed is freed.
    struct Counted {
        ~Counted() { ThreadCensus::Get().Ended(); }
    } counted;
    // The thread moves the reference out of the heap holder and frees the holder, so the state
    // lives on even when the handle has already forgotten it.
    std::shared_ptr<CKTThread::State>* holder = static_cast<std::shared_ptr<CKTThread::State>*>(p);
    std::shared_ptr<CKTThread::State> state = std::move(*holder);
    delete holder;
    if (state->name[0])
        pthread_setname_np(pthread_self(), state->name);
    void* result = state->proc(state->arg);
    {
        // Set under the mutex, so a waiter cannot test the flag, miss the notification and then
        // sleep through its whole timeout.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
    }
    state->ended.notify_all();
    return result;
}

int CKTThread::WaitUntilNoneRuns(unsigned ms)
{
    ThreadCensus& c = ThreadCensus::Get();
    std::unique_lock<std::mutex> lock(c.mutex);
    return c.none.wait_for(lock, std::chrono::milliseconds(ms), [&] { return c.running == 0; }) ? 1 : 0;
}

int CKTThread::RunningCount()
{
    ThreadCensus& c = ThreadCensus::Get();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.running;
}

CKTThread::CKTThread() = default;

CKTThread::~CKTThread()
{
    if (m_attached)
        Forget(true);
}

// With detach false, the caller must already have joined or detached the thread. Resetting m_state
// drops just the handle's reference; a running thread keeps its own.
void CKTThread::Forget(bool detach)
{
    if (m_attached && detach)
        pthread_detach(m_thread);
    m_attached = false;
    m_state.reset();
}

namespace {
std::atomic<CKTThread::StartHook> g_startHook{nullptr};
}  // namespace

CKTThread::StartHook CKTThread::SetStartHook(StartHook hook) { return g_startHook.exchange(hook); }

int CKTThread::Start(ThreadProc proc, void* arg, int /*stackSize*/, const char* name)
{
    if (m_attached)
        Forget(true);
    m_started = 0;  // set again only when the new thread is made
    if (!proc) {
        KT_ASSERT_FAILED();
        return 0;
    }
    auto state = std::make_shared<State>();
    state->proc = proc;
    state->arg = arg;
    if (name)
        std::strncpy(state->name, name, sizeof state->name - 1);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackSize);
    // pthread_create passes a single pointer, so the reference travels in a heap holder.
    // ThreadMain owns it once creation succeeds; on failure it is deleted below.
    auto* holder = new std::shared_ptr<State>(state);
    // Counted before it exists: until the thread runs, what it is handed is held by nobody else.
    ThreadCensus::Get().Began();
    // A nonzero answer skips pthread_create and takes the same cleanup path as a real refusal.
    const StartHook hook = g_startHook.load();
    int err = hook ? hook(name ? name : "") : 0;
    if (err == 0)
        err = pthread_create(&m_thread, &attr, ThreadMain, holder);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        ThreadCensus::Get().Ended();
        delete holder;
        LogMessage("CKTThread: cannot create thread %s: %s", name ? name : "", std::strerror(err));
        // Set after logging, because the log call may itself change errno.
        errno = err;
        return 0;
    }
    m_attached = true;
    m_state = std::move(state);
    m_started = 1;
    return 1;
}

// Not a plain query: the first call after the thread's end joins it and clears the handle.
int CKTThread::IsRunning()
{
    if (!m_attached)
        return 0;
    {
        // The inner scope releases the mutex before Forget, which may drop the last reference and
        // destroy that mutex.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->done)
            return 1;
    }
    pthread_join(m_thread, nullptr);  // it has returned from its function: reap it
    Forget(false);
    return 0;
}

// m_started outlives the join, so the end is still reported here when IsRunning, WaitForExit or
// Kill has already cleared the handle.
int CKTThread::HasFinished()
{
    if (m_started && !IsRunning()) {
        m_started = 0;
        return 1;
    }
    return 0;
}

int CKTThread::WaitForExit(unsigned ms)
{
    if (!m_attached)
        return 1;
    {
        // A local reference declared before the lock keeps the mutex alive until the lock is
        // released.
        std::shared_ptr<State> state = m_state;
        std::unique_lock<std::mutex> lock(state->mutex);
        state->ended.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state->done; });
    }
    // Checks again rather than using the wait's result, and joins the thread when it has ended.
    return IsRunning() ? 0 : 1;
}

int CKTThread::Stop(unsigned ms)
{
    if (WaitForExit(ms))
        return 1;
    Kill();
    return 0;
}

void CKTThread::Kill()
{
    // A thread that has ended by now is joined by this call and needs no cancelling.
    if (!IsRunning())
        return;
    LogMessage("CKTThread: cancelling thread %s", m_state ? m_state->name : "");
    pthread_t t = m_thread;
    pthread_detach(t);
    pthread_cancel(t);
    // The thread is already detached, so only the handle is cleared.
    Forget(false);
}

void CKTThread::SetPriority(int /*priority*/) {}

void CKTThread::EnterThread() {}

// ---- CKTCritical --------------------------------------------------------------------

CKTCritical::CKTCritical()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Lets the holder lock again without deadlock; each acquisition needs its own Unlock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CKTCritical::~CKTCritical() { pthread_mutex_destroy(&m_mutex); }

namespace {
// Its address marks the thread that holds a critical section.
thread_local char t_criticalMark;
}  // namespace

// Call with the mutex held, which is what protects the plain m_depth. Two nested locks bring it to
// 1 and then 2, and the owner mark is written at the first.
void CKTCritical::Taken()
{
    m_count.fetch_add(1, std::memory_order_relaxed);
    if (m_depth++ == 0)
        m_owner.store(&t_criticalMark, std::memory_order_relaxed);
}

void CKTCritical::Leaving()
{
    m_count.fetch_sub(1, std::memory_order_relaxed);
    // The mark goes with the outermost release: from depth 2 the first Unlock leaves it in place,
    // the second clears it.
    if (--m_depth == 0)
        m_owner.store(nullptr, std::memory_order_relaxed);
}

// Live threads have distinct addresses for their thread-local mark, so no other thread's store can
// make this comparison true.
int CKTCritical::IsHeldHere() const { return m_owner.load(std::memory_order_relaxed) == &t_criticalMark; }

int CKTCritical::Lock()
{
    int err = pthread_mutex_lock(&m_mutex);
    if (err != 0) {
        KT_ASSERT_FAILED();
        return err;
    }
    Taken();
    return 0;
}

int CKTCritical::Unlock()
{
    if (!IsHeldHere()) {
        KT_ASSERT_FAILED();  // not ours to release
        return 1;
    }
    // the count goes down before the release, so it never counts a lock nobody holds
    Leaving();
    if (pthread_mutex_unlock(&m_mutex) != 0)
        KT_ASSERT_FAILED();
    return 1;
}

int CKTCritical::TryLock()
{
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return 0;
    Taken();
    return 1;
}

// Polls with TryLock, so at least one attempt is made even with a zero timeout. Time is checked
// after each sleep, so the call can overrun by about one poll interval.
int CKTCritical::LockTimed(int pollMs, int timeoutMs)
{
    const uint32_t start = GetMonotonicMs();
    // Zero would spin without sleeping, and a negative value would turn into a huge unsigned
    // sleep.
    if (pollMs < 1)
        pollMs = 1;
    for (;;) {
        if (TryLock())
            return 1;
        SleepMs(static_cast<unsigned>(pollMs));
        // The unsigned 32-bit difference survives a counter wrap: from 4294967290 to 10 it gives
        // 16.
        if (static_cast<int64_t>(GetMonotonicMs() - start) > timeoutMs)
            return 0;
    }
}

int CKTCritical::LockWait() { return LockTimed(10, 5000); }

int CKTCritical::LockShort() { return LockTimed(10, 250); }

// ---- CKTSemaphore -------------------------------------------------------------------

CKTSemaphore::CKTSemaphore(int manualReset) : m_manual(manualReset ? 1 : 0)
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);  // deadlines immune to clock changes
    pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
}

CKTSemaphore::~CKTSemaphore()
{
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

int CKTSemaphore::Wait(unsigned ms)
{
    // One absolute deadline, so spurious wake-ups do not lengthen the wait. It must use the clock
    // chosen in the constructor.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // timedwait rejects a nanosecond part of a full second or more. Waiting 2500 ms from .7 s
    // gives 2 s and 1200000000 ns, carried to 3 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&m_mutex);
    while (!m_signalled) {
        int err = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
        // A signal that arrives together with the timeout still counts as success.
        if (err == ETIMEDOUT && !m_signalled) {
            pthread_mutex_unlock(&m_mutex);
            return 0;
        }
    }
    // Cleared under the same mutex, so one signal lets a single waiter through.
    if (!m_manual)
        m_signalled = 0;
    pthread_mutex_unlock(&m_mutex);
    return 1;
}

void CKTSemaphore::Signal()
{
    pthread_mutex_lock(&m_mutex);
    // The flag is not a counter: several signals before a wait release just one auto-reset wait.
    m_signalled = 1;
    // a manual-reset event stays set, so every thread already waiting may return too
    if (m_manual)
        pthread_cond_broadcast(&m_cond);
    else
        pthread_cond_signal(&m_cond);
    pthread_mutex_unlock(&m_mutex);
}

void CKTSemaphore::Reset()
{
    pthread_mutex_lock(&m_mutex);
    m_signalled = 0;
    pthread_mutex_unlock(&m_mutex);
}

int SignalSemaphore(CKTSemaphore* event)
{
    if (!event)
        return 0;
    event->Signal();
    return 1;
}

int ResetSemaphore(CKTSemaphore* event)
{
    if (!event)
        return 0;
    event->Reset();
    return 1;
}

int WaitSemaphore(CKTSemaphore* event, unsigned ms)
{
    // A null event gives the same 0 as a timeout, without waiting.
    return event ? event->Wait(ms) : 0;
}
