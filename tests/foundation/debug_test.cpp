/*
 * Captures stdout and stderr to check what the trace functions write with tracing off and on, then
 * checks the sleep and tick functions against each other.
 */
#include "foundation/Debug.h"
#include "foundation/KTTime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(Trace, SilentByDefaultAndWritesLinesWhenEnabled)
{
    SetTraceEnabled(false);
    testing::internal::CaptureStderr();
    LogDebug("dropped %d", 1);
    LogMessage("dropped %s", "x");
    ReportAssertion("some/dir/file.cpp", 12, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    SetTraceEnabled(true);
    testing::internal::CaptureStderr();
    LogDebug("bad length %d", 7);
    // A newline is added only where the text doesn't already end with one.
    LogMessage("already ends\n");
    ReportAssertion("some/dir/file.cpp", 12, 1);
    std::string long_text(3000, 'x');
    LogDebug("%s", long_text.c_str());
    std::string out = testing::internal::GetCapturedStderr();
    // The switch is global, so it is turned off again for the tests that follow.
    SetTraceEnabled(false);
    EXPECT_EQ(out, "bad length 7\nalready ends\nassertion: file.cpp:12 (1)\n" + long_text + "\n");
}

TEST(Trace, AssertionsAreCountedEvenWhenSilent)
{
    // Other tests report assertions too, so only the difference counts.
    unsigned long before = AssertionCount();
    ReportAssertion(nullptr, 0, 1);
    EXPECT_EQ(AssertionCount(), before + 1);
}

TEST(Trace, DebugPrintWWritesNarrowText)
{
    testing::internal::CaptureStdout();
    DebugPrintW(L"ERROR: %ls %d\n", L"NULL SURF", 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: NULL SURF 3\n");
    // Standard output stays byte-oriented for ordinary printf afterwards.
    EXPECT_LT(fwide(stdout, 0), 1);
}

TEST(Clock, SleepAdvancesTheMillisecondClock)
{
    uint32_t start = GetTickMs();
    SleepMs(30);
    uint32_t elapsed = ElapsedMs(start);
    // Allows for one millisecond lost to tick rounding; the upper limit is loose for busy
    // machines.
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 2000u);
}

} // namespace
