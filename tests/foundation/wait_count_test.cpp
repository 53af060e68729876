// The tests' waitable count: a reader waiting for a count is woken by the add that reaches it,
// not by its deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "wait_count.h"

namespace {

// A reader and an adder take turns, fifty times: each add is seen by the reader waiting for it,
// so that the fifty turns end long before one reader's deadline.
TEST(WaitableCount, ACountAddedIsSeenAtOnce)
{
    constexpr int kTurns = 50;
    CWaitableCount count;
    std::atomic<int> seen{0};
    std::thread reader([&] {
        for (int i = 1; i <= kTurns; ++i)
            seen = count.WaitAtLeast(i, 2 * kCountWaitMs);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCountWaitMs);
    int turns = 0;
    while (turns < kTurns && std::chrono::steady_clock::now() < deadline) {
        count.Add();
        ++turns;
        while (seen.load() < turns && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    EXPECT_EQ(kTurns, seen.load()) << "the reader slept through an add";
    // A reader left waiting is let go: what it still waits for is there.
    count.Add(kTurns);
    reader.join();
}

// A count that never comes is given up at the deadline, with the count as it is.
TEST(WaitableCount, ACountThatNeverComesIsGivenUpAtTheDeadline)
{
    CWaitableCount count;
    count.Add(2);
    EXPECT_EQ(2, count.WaitAtLeast(3, 1));
}

}  // namespace
