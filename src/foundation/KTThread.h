// Threads, recursive locks and events over POSIX threads.
#pragma once

#include <atomic>
#include <memory>
#include <pthread.h>

// A thread handle. Threads stop cooperatively: the owner clears a run flag, closes a
// socket or signals a CSockPair, then waits with WaitForExit or Stop.
class CKTThread {
public:
    typedef void* (*ThreadProc)(void*);
    static constexpr int kStackSize = 409600;

    CKTThread();
    virtual ~CKTThread();  // forgets (detaches) a thread that still runs, never stops it

    // Runs proc(arg) on a new thread with a 409600-byte stack whatever stackSize says;
    // a thread still attached is detached first and keeps running. name (at most 15
    // characters are kept) names the system thread. 1 when the thread was made; 0 (traced)
    // when the system could not make one, errno then its error: proc is never called and arg
    // stays the caller's.
    int Start(ThreadProc proc, void* arg, int stackSize, const char* name);
    // Start with a reference of its own to `shared` as the argument: proc receives a new
    // std::shared_ptr<T>* and deletes it. When no thread is made the reference goes here.
    template <class T>
    int StartShared(ThreadProc proc, const std::shared_ptr<T>& shared, const char* name)
    {
        auto* arg = new std::shared_ptr<T>(shared);
        if (Start(proc, arg, kStackSize, name))
            return 1;
        delete arg;
        return 0;
    }
    int IsRunning();      // 1 while the thread runs; an ended thread is joined and forgotten
    int HasFinished();    // 1 exactly once after a started thread has ended
    int WaitForExit(unsigned ms);  // 1 when the thread has ended within ms (or none exists)
    int Stop(unsigned ms);         // WaitForExit, else Kill and 0
    void Kill();                   // detaches and cancels a thread that still runs
    void SetPriority(int priority);
    static void EnterThread();
    // For tests and fuzz harnesses, which must not go on while a thread of theirs is alive:
    // 1 once no thread started here is left in its function (what its start handed it
    // freed), within ms; detached threads count too.
    static int WaitUntilNoneRuns(unsigned ms);
    // Tests and fuzz harnesses: the threads started here not yet out of their function.
    static int RunningCount();

    // Tests: asked with the thread's name (never null) before every start; an answer other
    // than 0 is the error the start then fails with, as when the system refuses a thread.
    typedef int (*StartHook)(const char* name);
    // Installs hook (null: none) and returns the one before.
    static StartHook SetStartHook(StartHook hook);

private:
    struct State;
    CKTThread(const CKTThread&) = delete;
    CKTThread& operator=(const CKTThread&) = delete;
    void Forget(bool detach);
    static void* ThreadMain(void* state);

    bool m_attached = false;
    pthread_t m_thread{};
    std::shared_ptr<State> m_state;
    int m_started = 0;
};

// A recursive lock with a count of acquisitions not yet released (over all threads).
class CKTCritical {
public:
    CKTCritical();
    virtual ~CKTCritical();

    int Lock();      // 0 on success, else the system's error (reported)
    int Unlock();    // always 1
    int TryLock();   // 1 when acquired
    int LockTimed(int pollMs, int timeoutMs);  // 1 when acquired, 0 on time-out
    int LockWait();   // LockTimed(10, 5000)
    int LockShort();  // LockTimed(10, 250)
    int GetLockCount() const { return m_count.load(std::memory_order_relaxed); }
    // 1 while the calling thread holds the lock.
    int IsHeldHere() const;

private:
    CKTCritical(const CKTCritical&) = delete;
    CKTCritical& operator=(const CKTCritical&) = delete;
    void Taken();
    void Leaving();
    pthread_mutex_t m_mutex;
    std::atomic<int> m_count{0};
    // The holder (a mark of its own thread) and how often it holds the lock; changed only by
    // the holder, so a thread that finds its own mark holds the lock.
    std::atomic<const void*> m_owner{nullptr};
    int m_depth = 0;
};

// Holds a critical section for a scope.
class CScopedLock {
public:
    explicit CScopedLock(CKTCritical& c) : m_c(c) { m_c.Lock(); }
    ~CScopedLock() { m_c.Unlock(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CKTCritical& m_c;
};

// An event: manual reset keeps it signalled after a wait until Reset; auto reset
// clears it on each successful wait.
class CKTSemaphore {
public:
    explicit CKTSemaphore(int manualReset);
    virtual ~CKTSemaphore();

    int Wait(unsigned ms);  // 1 when signalled within ms, 0 on time-out
    void Signal();          // auto reset: wakes one waiter; manual reset: wakes every waiter
    void Reset();
    int IsManualReset() const { return m_manual; }

private:
    CKTSemaphore(const CKTSemaphore&) = delete;
    CKTSemaphore& operator=(const CKTSemaphore&) = delete;
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    int m_signalled = 0;
    int m_manual;
};

class CKTManualSemaphore : public CKTSemaphore {
public:
    CKTManualSemaphore() : CKTSemaphore(1) {}
    ~CKTManualSemaphore() override = default;
};

class CKTAutoSemaphore : public CKTSemaphore {
public:
    CKTAutoSemaphore() : CKTSemaphore(0) {}
    ~CKTAutoSemaphore() override = default;
};

// Helpers that accept a null event: 0 for null, else 1 (Wait: the wait's result).
int SignalSemaphore(CKTSemaphore* event);
int ResetSemaphore(CKTSemaphore* event);
int WaitSemaphore(CKTSemaphore* event, unsigned ms);
