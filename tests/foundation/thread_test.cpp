#include "foundation/Debug.h"
#include "foundation/KTThread.h"
#include "foundation/KTTime.h"
#include "foundation/refused_starts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <pthread.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Waits (bounded) until pred holds.
template <class F>
bool Eventually(F pred, int ms = 5000)
{
    auto t = Clock::now();
    while (!pred()) {
        if (MsSince(t) > ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Worker {
    CKTSemaphore go{1};
    std::atomic<int> ran{0};
    std::atomic<size_t> stack{0};
    std::atomic<bool> run{true};
    std::atomic<int> unwound{0};
};

void* WaitForGo(void* p)
{
    auto* w = static_cast<Worker*>(p);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        w->stack = size;
        pthread_attr_destroy(&attr);
    }
    w->go.Wait(10000);
    w->ran++;
    return nullptr;
}

void* LoopUntilStopped(void* p)
{
    auto* w = static_cast<Worker*>(p);
    while (w->run)
        SleepMs(1);
    w->ran++;
    return nullptr;
}

struct SetOnUnwind {
    std::atomic<int>* flag;
    ~SetOnUnwind() { *flag = 1; }
};

void* IgnoreStop(void* p)
{
    auto* w = static_cast<Worker*>(p);
    SetOnUnwind guard{&w->unwound};
    for (;;)
        SleepMs(5);  // a cancellation point
    return nullptr;
}

TEST(CKTThread, LifecycleOfAHandle)
{
    CKTThread t;
    EXPECT_EQ(t.IsRunning(), 0);
    EXPECT_EQ(t.HasFinished(), 0);  // never started
    EXPECT_EQ(t.WaitForExit(1000), 1);  // no thread: at once

    Worker w;
    t.Start(WaitForGo, &w, 1 << 20, "test worker");  // the requested size is ignored
    EXPECT_EQ(t.IsRunning(), 1);
    auto start = Clock::now();
    EXPECT_EQ(t.WaitForExit(0), 0);
    EXPECT_LT(MsSince(start), 500);
    EXPECT_EQ(t.HasFinished(), 0);
    ASSERT_TRUE(Eventually([&] { return w.stack.load() != 0; }));
    EXPECT_GE(w.stack.load(), static_cast<size_t>(CKTThread::kStackSize));
    EXPECT_LT(w.stack.load(), static_cast<size_t>(CKTThread::kStackSize) + 65536);

    w.go.Signal();
    start = Clock::now();
    EXPECT_EQ(t.WaitForExit(5000), 1);
    EXPECT_LT(MsSince(start), 2500);  // the end is noticed at once, not at the time-out
    EXPECT_EQ(w.ran.load(), 1);
    EXPECT_EQ(t.IsRunning(), 0);
    EXPECT_EQ(t.HasFinished(), 1);
    EXPECT_EQ(t.HasFinished(), 0);  // exactly once
}

TEST(CKTThread, HasFinishedTurnsOneAfterTheEnd)
{
    // without any wait: an ended thread must not be reported alive for ever
    CKTThread t;
    Worker w;
    w.go.Signal();
    t.Start(WaitForGo, &w, 0, nullptr);
    EXPECT_TRUE(Eventually([&] { return t.HasFinished() == 1; }));
    EXPECT_EQ(w.ran.load(), 1);
}

TEST(CKTThread, RestartLeavesTheOldThreadRunning)
{
    Worker first, second;
    second.go.Signal();
    {
        CKTThread t;
        t.Start(WaitForGo, &first, 0, "first");
        t.Start(WaitForGo, &second, 0, "second");
        EXPECT_EQ(t.WaitForExit(5000), 1);
        EXPECT_EQ(second.ran.load(), 1);
        EXPECT_EQ(first.ran.load(), 0);
        // destroying a handle forgets its thread, never stops it
        t.Start(WaitForGo, &first, 0, "third");
    }
    first.go.Signal();
    EXPECT_TRUE(Eventually([&] { return first.ran.load() == 2; }));
}

TEST(CKTThread, StopEndsACooperativeThreadAndCancelsAStubbornOne)
{
    Worker w;
    CKTThread t;
    t.Start(LoopUntilStopped, &w, 0, "loop");
    w.run = false;
    auto start = Clock::now();
    EXPECT_EQ(t.Stop(2000), 1);
    EXPECT_LT(MsSince(start), 1500);
    EXPECT_EQ(w.ran.load(), 1);

#if defined(__SANITIZE_ADDRESS__)
    // the address sanitizer's runtime trips over the unwinding of a cancelled thread
    GTEST_SKIP() << "cancellation is not checked under the address sanitizer";
#endif
    Worker s;
    CKTThread u;
    u.Start(IgnoreStop, &s, 0, "stubborn");
    start = Clock::now();
    EXPECT_EQ(u.Stop(100), 0);
    EXPECT_GE(MsSince(start), 100);
    EXPECT_EQ(u.IsRunning(), 0);  // forgotten
    EXPECT_TRUE(Eventually([&] { return s.unwound.load() == 1; }));  // and really ended
    EXPECT_EQ(CKTThread::WaitUntilNoneRuns(10000), 1);               // and counted out
    u.Kill();                                                        // nothing left to kill
}

// What tests and fuzz harnesses wait on: a thread in its function holds the wait up, also one
// its handle forgot; its end lets it go (a cancelled thread's too, in the test above).
TEST(CKTThread, WaitUntilNoneRunsWaitsForEveryThread)
{
    EXPECT_EQ(CKTThread::WaitUntilNoneRuns(0), 1);
    Worker w;
    {
        CKTThread t;
        t.Start(WaitForGo, &w, 0, "forgotten");
    }
    EXPECT_EQ(CKTThread::WaitUntilNoneRuns(50), 0);
    w.go.Signal();
    EXPECT_EQ(CKTThread::WaitUntilNoneRuns(10000), 1);
    EXPECT_EQ(w.ran.load(), 1);
}

void* TakeShared(void* p)
{
    std::unique_ptr<std::shared_ptr<Worker>> w(static_cast<std::shared_ptr<Worker>*>(p));
    (*w)->ran++;
    return nullptr;
}

TEST(CKTThread, AStartTheSystemRefusesIsReportedAndRunsNothing)
{
    RefusedStarts refuse("refused");
    Worker first, refused;
    CKTThread t;
    ASSERT_EQ(t.Start(WaitForGo, &first, 0, "first"), 1);
    errno = 0;
    EXPECT_EQ(t.Start(WaitForGo, &refused, 0, "refused"), 0);
    EXPECT_EQ(errno, EAGAIN); // the system's error, for the owner's report
    // The handle has no thread and never reports one finished; the first goes on on its own.
    EXPECT_EQ(t.IsRunning(), 0);
    EXPECT_EQ(t.WaitForExit(0), 1);
    EXPECT_EQ(t.HasFinished(), 0);
    first.go.Signal();
    EXPECT_TRUE(Eventually([&] { return first.ran.load() == 1; }));
    EXPECT_EQ(refused.stack.load(), 0u) << "the refused thread's function ran";

    // The reference handed to a thread that is not made goes at once.
    auto shared = std::make_shared<Worker>();
    EXPECT_EQ(t.StartShared(TakeShared, shared, "refused"), 0);
    EXPECT_EQ(shared.use_count(), 1);
    ASSERT_EQ(t.StartShared(TakeShared, shared, "taken"), 1);
    EXPECT_EQ(t.WaitForExit(5000), 1);
    EXPECT_EQ(shared->ran.load(), 1);
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(t.HasFinished(), 1);
}

void* HoldLock(void* p)
{
    auto* args = static_cast<std::pair<CKTCritical*, CKTSemaphore*>*>(p);
    args->first->Lock();
    args->second->Wait(10000);
    args->first->Unlock();
    return nullptr;
}

TEST(CKTCritical, RecursionAndCount)
{
    CKTCritical c;
    EXPECT_FALSE(c.IsHeldHere());
    EXPECT_EQ(c.Lock(), 0);
    EXPECT_EQ(c.Lock(), 0);
    EXPECT_EQ(c.TryLock(), 1);
    EXPECT_EQ(c.GetLockCount(), 3);
    EXPECT_TRUE(c.IsHeldHere());
    EXPECT_EQ(c.Unlock(), 1);
    EXPECT_EQ(c.Unlock(), 1);
    EXPECT_TRUE(c.IsHeldHere()) << "held until the last release";
    EXPECT_EQ(c.Unlock(), 1);
    EXPECT_FALSE(c.IsHeldHere());
    EXPECT_EQ(c.GetLockCount(), 0);
    // releasing a lock one does not hold is reported and leaves the count alone
    unsigned long before = AssertionCount();
    EXPECT_EQ(c.Unlock(), 1);
    EXPECT_EQ(AssertionCount(), before + 1);
    EXPECT_EQ(c.GetLockCount(), 0);
}

TEST(CKTCritical, TimedLocksAgainstAnotherHolder)
{
    CKTCritical c;
    CKTSemaphore release(1);
    std::pair<CKTCritical*, CKTSemaphore*> args{&c, &release};
    CKTThread holder;
    holder.Start(HoldLock, &args, 0, "holder");
    ASSERT_TRUE(Eventually([&] { return c.GetLockCount() == 1; }));
    EXPECT_FALSE(c.IsHeldHere()) << "another thread holds it";
    // Not ours to release: the holder keeps it.
    const unsigned long before = AssertionCount();
    EXPECT_EQ(c.Unlock(), 1);
    EXPECT_EQ(AssertionCount(), before + 1);
    EXPECT_EQ(c.GetLockCount(), 1);

    EXPECT_EQ(c.TryLock(), 0);
    auto start = Clock::now();
    EXPECT_EQ(c.LockTimed(20, 100), 0);
    long took = MsSince(start);
    EXPECT_GE(took, 100);
    EXPECT_LT(took, 2000);
    start = Clock::now();
    EXPECT_EQ(c.LockShort(), 0);
    EXPECT_GE(MsSince(start), 250);

    // released while we poll: acquired long before the limit
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        release.Signal();
    });
    start = Clock::now();
    EXPECT_EQ(c.LockWait(), 1);
    EXPECT_LT(MsSince(start), 2000);
    releaser.join();
    EXPECT_EQ(c.GetLockCount(), 1);
    c.Unlock();
    EXPECT_EQ(holder.WaitForExit(5000), 1);
}

TEST(CKTSemaphore, ManualAndAutoReset)
{
    struct Case {
        int manual;
        int secondWait;
    };
    for (Case k : {Case{1, 1}, Case{0, 0}}) {
        CKTSemaphore e(k.manual);
        EXPECT_EQ(e.Wait(0), 0);
        e.Signal();
        EXPECT_EQ(e.Wait(0), 1);  // signalled before the wait: at once
        EXPECT_EQ(e.Wait(0), k.secondWait);
        EXPECT_EQ(e.Wait(0), k.secondWait);
        e.Reset();
        EXPECT_EQ(e.Wait(0), 0);
    }
    CKTManualSemaphore m;
    CKTAutoSemaphore a;
    EXPECT_EQ(m.IsManualReset(), 1);
    EXPECT_EQ(a.IsManualReset(), 0);

    EXPECT_EQ(SignalSemaphore(nullptr), 0);
    EXPECT_EQ(ResetSemaphore(nullptr), 0);
    EXPECT_EQ(WaitSemaphore(nullptr, 10), 0);
    EXPECT_EQ(SignalSemaphore(&a), 1);
    EXPECT_EQ(WaitSemaphore(&a, 0), 1);
    EXPECT_EQ(ResetSemaphore(&a), 1);
}

TEST(CKTSemaphore, TimeOutAndWakeAcrossThreads)
{
    CKTSemaphore e(0);
    auto start = Clock::now();
    EXPECT_EQ(e.Wait(120), 0);
    long took = MsSince(start);
    EXPECT_GE(took, 120);
    EXPECT_LT(took, 2000);

    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.Signal();
    });
    start = Clock::now();
    EXPECT_EQ(e.Wait(10000), 1);
    EXPECT_LT(MsSince(start), 2000);
    signaller.join();
}

TEST(CKTSemaphore, WaitersPerSignal)
{
    for (int manual : {0, 1}) {
        CKTSemaphore e(manual);
        std::atomic<int> woke{0};
        std::thread a([&] { woke += e.Wait(400); });
        std::thread b([&] { woke += e.Wait(400); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        e.Signal();
        a.join();
        b.join();
        // auto reset: exactly one; manual reset stays set, so both return
        EXPECT_EQ(woke.load(), manual ? 2 : 1);
    }
}

}  // namespace
