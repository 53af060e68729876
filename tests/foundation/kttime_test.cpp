/*
 * Checks calendar times, time spans, clock and duration texts, planes and lookup tables against
 * fixed expected values. The tests that depend on the zone share a fixture, which switches TZ to
 * UTC before each of them and puts back the process's own value afterwards; some then select a
 * Central European rule before they build a time. A helper makes times from plain numbers, and the
 * tests read single fields back. The other tests use no zone and stand alone.
 */
#include "foundation/KTTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Central European time as a POSIX rule, so no zone database is needed.
const char* const kCET = "CET-1CEST,M3.5.0,M10.5.0/3";

// TZ belongs to the whole process, so a test that left it changed would shift the local times of
// the tests run after it.
class ZoneTest : public ::testing::Test {
protected:
    void UseZone(const char* tz)
    {
        setenv("TZ", tz, 1);
        // The C library converts with its own stored zone data; tzset makes it read TZ again.
        tzset();
    }
    void SetUp() override
    {
        const char* old = getenv("TZ");
        m_hadTz = old != nullptr;
        // The text is copied because the pointer from getenv may no longer be valid after the
        // setenv in UseZone.
        if (old)
            m_oldTz = old;
        UseZone("UTC0");
    }
    void TearDown() override
    {
        // A variable that was absent must be removed again: setting it to an empty text would
        // still leave TZ defined.
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

std::wstring W(CKTString s)
{
    return std::wstring(s.GetWide());
}

// The third argument of Set is a fixed 0 here, yet SetFillsEveryField expects weekday 3, so the
// weekday has to come from the date and not from the caller.
CKTTime At(int y, int mo, int d, int h, int mi, int s, int ms, int dst = KT_DST_CURRENT)
{
    CKTTime t;
    t.Set(y, mo, 0, d, h, mi, s, ms, dst);
    return t;
}

TEST_F(ZoneTest, SetFillsEveryField)
{
    CKTTime t = At(2024, 7, 4, 12, 30, 15, 250);
    EXPECT_EQ(t.GetYear(), 2024);
    EXPECT_EQ(t.GetMonth(), 7);
    EXPECT_EQ(t.GetDay(), 4);
    EXPECT_EQ(t.GetHour(), 12);
    EXPECT_EQ(t.GetMinute(), 30);
    EXPECT_EQ(t.GetSecond(), 15);
    EXPECT_EQ(t.GetMilliseconds(), 250);
    EXPECT_EQ(t.GetDayOfWeek(), 3);  // a Thursday
    // 2024-01-01 is 1704067200; 185 days later plus 45015 seconds for 12:30:15 gives 1720096215.
    // Milliseconds are not part of this figure.
    EXPECT_EQ(t.GetTime(), 1720096215);
    EXPECT_EQ(t.GetUtcOffset(), 0);
    EXPECT_FALSE(t.IsDaylightTime());
}

TEST_F(ZoneTest, CurrentDaylightModeResolvesForTheDateItself)
{
    // POSIX rules count the offset westwards, so the -1 in kCET means one hour ahead of UTC.
    UseZone(kCET);
    // Whatever the season of the run: a summer date in summer time, a winter date in winter time.
    CKTTime summer = At(2024, 7, 4, 12, 30, 15, 250);
    EXPECT_EQ(summer.GetHour(), 12);
    EXPECT_TRUE(summer.IsDaylightTime());
    EXPECT_EQ(summer.GetUtcOffset(), 7200);
    // The same wall clock reading as in SetFillsEveryField, but two hours ahead of UTC, so the
    // value is 7200 lower: 1720096215 - 7200.
    EXPECT_EQ(summer.GetTime(), 1720089015);
    CKTTime winter = At(2024, 1, 15, 12, 30, 0, 0);
    EXPECT_EQ(winter.GetHour(), 12);
    EXPECT_FALSE(winter.IsDaylightTime());
    EXPECT_EQ(winter.GetUtcOffset(), 3600);
}

TEST_F(ZoneTest, FixedDaylightModes)
{
    UseZone(kCET);
    // Time records are written in standard time: 12:30 standard is 13:30 summer time.
    CKTTime standard = At(2024, 7, 4, 12, 30, 0, 0, KT_DST_OFF);
    // 12:30 at one hour ahead is 11:30 UTC, and July shows that as 13:30. The mode tells how the
    // input is read; the fields read back still follow the zone's rule for the date.
    EXPECT_EQ(standard.GetHour(), 13);
    EXPECT_TRUE(standard.IsDaylightTime());
    CKTTime daylight = At(2024, 7, 4, 12, 30, 0, 0, KT_DST_ON);
    EXPECT_EQ(daylight.GetHour(), 12);
}

TEST_F(ZoneTest, SetTimeAndConversions)
{
    UseZone(kCET);
    time_t t = 1704067200;  // 2024-01-01 00:00 UTC
    CKTTime k;
    k.SetTime(&t);
    EXPECT_EQ(k.GetHour(), 1);
    EXPECT_EQ(k.GetUtcOffset(), 3600);
    EXPECT_EQ(k.GetTime(), t);
    // ToUtc and ToLocal change the fields of the object itself: hour 1 becomes 0, then 1 again,
    // for the same moment.
    k.ToUtc();
    EXPECT_EQ(k.GetHour(), 0);
    EXPECT_EQ(k.GetDay(), 1);
    k.ToLocal();
    EXPECT_EQ(k.GetHour(), 1);
    struct tm out;
    k.GetTm(&out);
    // A struct tm counts years from 1900, so 2024 is stored as 124.
    EXPECT_EQ(out.tm_year, 124);
    CKTTime fromTm(out);
    EXPECT_EQ(fromTm.GetTime(), t);
}

TEST_F(ZoneTest, WeekdaysAndTwelveHourClock)
{
    // Weekdays run from 0 for Monday to 6 for Sunday, unlike tm_wday, where Sunday is 0.
    EXPECT_EQ(At(2024, 3, 31, 10, 0, 0, 0).GetDayOfWeek(), 6);  // Sunday
    EXPECT_EQ(At(2024, 4, 1, 10, 0, 0, 0).GetDayOfWeek(), 0);   // Monday
    struct Case {
        int hour, want;
    };
    // Both midnight and noon show as 12, the two hours that a plain remainder by 12 would turn
    // into 0.
    for (Case c : {Case{0, 12}, Case{12, 12}, Case{13, 1}, Case{1, 1}, Case{23, 11}}) {
        EXPECT_EQ(At(2024, 1, 1, c.hour, 15, 0, 0).GetHour12(), c.want) << c.hour;
    }
    CKTTime t = At(2024, 4, 1, 10, 0, 0, 0);
    t.SetDayOfWeek(6);
    EXPECT_EQ(t.GetDayOfWeek(), 6);
    t.SetDay(3);
    EXPECT_EQ(t.GetDayOfWeek(), 6);  // setters do not recompute the weekday
    // Called for its side effect: it works out the weekday from the date again, and 2024-04-03 is
    // a Wednesday, 2.
    t.GetTime();
    EXPECT_EQ(t.GetDayOfWeek(), 2);
}

TEST_F(ZoneTest, AddingTime)
{
    CKTTime t = At(2024, 12, 31, 23, 59, 58, 750);
    // 58.750 + 1.500 is 60.250 seconds, so one carry runs through minute, hour, day, month and
    // year.
    t.AddMilliseconds(1500);
    EXPECT_EQ(t.GetMilliseconds(), 250);
    EXPECT_EQ(t.GetSecond(), 0);
    EXPECT_EQ(t.GetYear(), 2025);
    // 250 - 300 is -50, stored as 950 with one second less, which leads back to 23:59:59 of the
    // old year.
    t.AddMilliseconds(-300);  // borrows a second
    EXPECT_EQ(t.GetMilliseconds(), 950);
    EXPECT_EQ(t.GetSecond(), 59);
    EXPECT_EQ(t.GetYear(), 2024);
    // From 23:59:59 the three steps give 00:01:59, 01:01:59 and then January 2, 2025.
    t.AddMinutes(2);
    t.AddHours(1);
    t.AddDays(1);
    EXPECT_EQ(t.GetDay(), 2);
    EXPECT_EQ(t.GetHour(), 1);
    EXPECT_EQ(t.GetMinute(), 1);
    t.SetMonth(2);
    t.SetDay(30);  // normalised by the next calendar use
    // Adding nothing still normalises: February 2025 has 28 days, so day 30 becomes March 2.
    t.AddSeconds(0);
    EXPECT_EQ(t.GetMonth(), 3);
    EXPECT_EQ(t.GetDay(), 2);
}

TEST_F(ZoneTest, MoveToWeekday)
{
    // The occurrence counts from 1 at the start of the month, and 0 acts like 1. Negative values
    // count from the end: the Sundays of March 2024 are 3, 10, 17, 24 and 31, so -1 gives 31 and
    // -2 gives 24.
    struct Case {
        int year, month, weekday, occurrence, wantDay;
    };
    const Case cases[] = {
        {2024, 3, 6, -1, 31},  // March 2024 begins on a Friday: last Sunday
        {2024, 5, 0, 2, 13},   // May 2024 begins on a Wednesday: second Monday
        {2024, 2, 3, 5, 29},   // leap February beginning on a Thursday: fifth Thursday
        {2024, 2, 3, -1, 29},
        {2024, 2, 4, -1, 23},  // Friday occurs four times
        {2024, 3, 4, 1, 1},
        {2024, 3, 4, 0, 1},
        {2024, 3, 3, 1, 7},
        {2024, 3, 6, -2, 24},
        {2023, 2, 2, -1, 22},  // February 2023 has no day 29
        {2024, 4, 1, -1, 30},
    };
    for (const Case& c : cases) {
        // Starting on the 17th makes some cases move back and others forward; the result must not
        // depend on the start day.
        CKTTime t = At(c.year, c.month, 17, 9, 0, 0, 0);
        t.MoveToWeekday(c.weekday, c.occurrence);
        EXPECT_EQ(t.GetMonth(), c.month) << c.month << "/" << c.weekday << "/" << c.occurrence;
        EXPECT_EQ(t.GetDay(), c.wantDay) << c.month << "/" << c.weekday << "/" << c.occurrence;
        EXPECT_EQ(t.GetDayOfWeek(), c.weekday);
    }
}

TEST_F(ZoneTest, MoveToWeekdayKeepsTheTimeOfDayAcrossDaylightSaving)
{
    UseZone(kCET);
    CKTTime t = At(2024, 3, 10, 23, 30, 0, 0);
    // The step from the 10th to the 31st crosses a day of 23 hours. Adding 21 times 86400 seconds
    // would end at 00:30 on April 1, so the move has to go by calendar days.
    t.MoveToWeekday(6, -1);  // the last Sunday is the day the clocks change
    EXPECT_EQ(t.GetDay(), 31);
    EXPECT_EQ(t.GetHour(), 23);
    EXPECT_EQ(t.GetMinute(), 30);
}

TEST_F(ZoneTest, ComparingTimes)
{
    CKTTime a = At(2024, 5, 1, 10, 0, 0, 100);
    CKTTime b = At(2024, 5, 1, 10, 0, 0, 900);
    CKTTime c = At(2024, 5, 1, 10, 0, 1, 0);
    // These two differ in milliseconds alone, so the order must take them into account.
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_TRUE(a <= a);
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(c > a);
    EXPECT_TRUE(c >= c);
    EXPECT_TRUE(a == At(2024, 5, 1, 10, 0, 0, 100));
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.SameDate(&c));
    EXPECT_FALSE(a.SameDate(nullptr));
    // Day numbers have to keep rising over the end of a month and of a year, which day of month or
    // day of year alone would not do.
    EXPECT_LT(At(2024, 1, 31, 0, 0, 0, 0).GetDayNumber(), At(2024, 2, 1, 0, 0, 0, 0).GetDayNumber());
    EXPECT_LT(At(2023, 12, 31, 0, 0, 0, 0).GetDayNumber(), At(2024, 1, 1, 0, 0, 0, 0).GetDayNumber());
}

TEST_F(ZoneTest, SpanBetweenTwoTimes)
{
    CKTTime later = At(2024, 5, 1, 10, 0, 0, 900);
    CKTTime earlier = At(2024, 5, 1, 10, 0, 0, 100);
    CKTTimeSpan forward(later, earlier);
    EXPECT_EQ(forward.GetTotalMilliseconds(), 800);
    EXPECT_FALSE(forward.IsNegative());
    // A span is the first time minus the second, kept as a size without sign plus a flag: 100 -
    // 900 gives 800 and negative.
    CKTTimeSpan backward(earlier, later);
    EXPECT_EQ(backward.GetTotalMilliseconds(), 800);
    EXPECT_TRUE(backward.IsNegative());
    CKTTimeSpan zero(later, later);
    // A span of zero never reports itself negative, even when the flag is asked for.
    zero.SetNegative(1);
    EXPECT_FALSE(zero.IsNegative());
    CKTTimeSpan day(At(2024, 5, 2, 10, 0, 0, 0), At(2024, 5, 1, 9, 0, 0, 0));
    EXPECT_EQ(day.GetTotalHours(), 25);
}

TEST(KTTimeSpan, PartsTotalsAndTexts)
{
    CKTTimeSpan s(8, 2, 3, 4, 5);
    EXPECT_EQ(s.GetTotalMilliseconds(), 8LL * 86400000 + 2 * 3600000 + 3 * 60000 + 4005);
    // Eight days are one week and one day. The parts wrap, while the totals do not: 8 * 24 + 2
    // gives 194 hours.
    EXPECT_EQ(s.GetDays(), 1);  // within the week
    EXPECT_EQ(s.GetTotalDays(), 8);
    EXPECT_EQ(s.GetHours(), 2);
    EXPECT_EQ(s.GetMinutes(), 3);
    EXPECT_EQ(s.GetSeconds(), 4);
    EXPECT_EQ(s.GetMilliseconds(), 5);
    EXPECT_EQ(s.GetTotalHours(), 194);
    EXPECT_EQ(W(s.FormatHMS()), L"194:03:04");
    EXPECT_EQ(W(s.FormatHourMin()), L"194:03");
    CKTTimeSpan t(0, 0, 2, 5, 0);
    EXPECT_EQ(W(t.FormatMinSec()), L"2:05");
    EXPECT_TRUE(t.FormatMinSec().IsWide());
    t.SetNegative(1);
    t.Set(0, 0, 0, 1, 0);
    EXPECT_TRUE(t.IsNegative());  // Set keeps the flag
    // Unlike Set, giving a new total also clears the sign.
    t.SetTotalMilliseconds(5);
    EXPECT_FALSE(t.IsNegative());
    CKTTimeSpan big(30000, 0, 0, 0, 0);  // 64-bit arithmetic
    EXPECT_EQ(big.GetTotalMilliseconds(), 30000LL * 86400000);
}

TEST(ClockTexts, TwelveAndTwentyFourHours)
{
    EXPECT_EQ(W(FormatClockTime(0, 0, true)), L"12:00 AM");
    // The first argument is minutes since midnight: 750 = 12 * 60 + 30. A second argument of 1
    // selects the 24-hour form, which drops the AM or PM even when the third asks for it.
    EXPECT_EQ(W(FormatClockTime(750, 0, true)), L"12:30 PM");
    EXPECT_EQ(W(FormatClockTime(750, 1, false)), L"12:30");
    EXPECT_EQ(W(FormatClockTime(719, 0, true)), L"11:59 AM");
    EXPECT_EQ(W(FormatClockTime(781, 0, false)), L"1:01");
    EXPECT_EQ(W(FormatClockTime(1439, 1, true)), L"23:59");
    EXPECT_EQ(W(FormatClockTimeShort(1439, 0)), L"11:59p");
    EXPECT_EQ(W(FormatClockTimeShort(5, 0)), L"12:05a");
    EXPECT_EQ(W(FormatClockTimeShort(65, 1)), L"1:05");
}

TEST(DurationTexts, Words)
{
    // Detail 1 stops at minutes and cuts off the rest, so 45 seconds read as 0 Minutes; detail 2
    // goes on to seconds. The leading unit is spelled out, and shortWords shortens it only for
    // minutes.
    struct Case {
        int seconds;
        bool shortWords;
        int detail;
        const wchar_t* want;
    };
    const Case cases[] = {
        {3725, false, 2, L"1 Hour, 2 Min, 5 Sec"},
        {7325, false, 2, L"2 Hours, 2 Min, 5 Sec"},
        {3725, false, 1, L"1 Hour, 2 Min"},
        {7325, true, 1, L"2 Hours, 2 Min"},
        {90, false, 1, L"1 Minute"},
        {90, false, 2, L"1 Minute, 30 Sec"},
        {150, false, 2, L"2 Minutes, 30 Sec"},
        {150, false, 1, L"2 Minutes"},
        {150, true, 2, L"2 Min, 30 Sec"},
        {150, true, 1, L"2 Min"},
        {45, false, 2, L"45 Seconds"},
        {1, false, 2, L"1 Second"},
        {45, false, 1, L"0 Minutes"},
        {45, true, 1, L"0 Min"},
    };
    for (const Case& c : cases) {
        CKTString s = FormatDuration(c.seconds, c.shortWords, c.detail);
        EXPECT_TRUE(s.IsWide());
        EXPECT_EQ(W(s), c.want) << c.seconds;
    }
    // 61250 ms is 61 seconds and 250 ms over.
    EXPECT_EQ(W(FormatDurationMs(61250)), L"1 Minute, 1 Sec, 250 msec");
}

TEST(Planes, ThroughThreePoints)
{
    float plane[4];
    MakeTestPlane(5, plane, 0);
    EXPECT_EQ(plane[1], 0.0f);
    EXPECT_EQ(plane[2], 0.0f);
    EXPECT_NE(plane[0], 0.0f);
    // A plane is four numbers: a point lies on it when the first three times its coordinates, plus
    // the fourth, give 0. The sign and length of the normal stay open here.
    EXPECT_EQ(plane[0] * 5 + plane[3], 0.0f);  // x = 5 lies on it
    MakeTestPlane2(-7, plane, 1);
    EXPECT_EQ(plane[0], 0.0f);
    EXPECT_EQ(plane[2], 0.0f);
    EXPECT_EQ(plane[1] * -7 + plane[3], 0.0f);
    const float a[3] = {0, 0, 3}, b[3] = {1, 0, 3}, c[3] = {0, 1, 3};
    PlaneFromPoints(a, b, c, plane);  // z = 3
    EXPECT_EQ(plane[0], 0.0f);
    EXPECT_EQ(plane[1], 0.0f);
    EXPECT_EQ(plane[2] * 3 + plane[3], 0.0f);
}

TEST(SpeedServer, Tables)
{
    CSpeedServer s;
    EXPECT_EQ(CSpeedServer::Instance(), &s);
    // Roots are rounded down: 8 still gives 2, and 9 is the first to give 3.
    const int firstRoots[10] = {0, 1, 1, 1, 2, 2, 2, 2, 2, 3};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(s.Sqrt(i), firstRoots[i]);
    EXPECT_EQ(s.Sqrt(31999), 178);
    EXPECT_EQ(s.Sqrt16(4), 32);
    EXPECT_EQ(s.Sqrt16(2), 22);  // 1.414 x 16
    // The factor 16 goes in before rounding: 178.88 * 16 is 2862, while 178 * 16 would be 2848.
    EXPECT_EQ(s.Sqrt16(31999), 2862);
    EXPECT_EQ(s.Sine(0), 50);
    // One full wave takes 100 steps and swings by 50 around 50, so its top is at 25 and its bottom
    // at 75.
    EXPECT_EQ(s.Sine(25), 100);
    EXPECT_EQ(s.Sine(75), 0);
    // 31999 is the last index of the table; the one after it yields 0.
    EXPECT_EQ(s.Sqrt(32000), 0);
}

TEST(SpeedServer, InstanceClearedOnDestruction)
{
    { CSpeedServer s; }
    EXPECT_EQ(CSpeedServer::Instance(), nullptr);
}

} // namespace
