/*
 * Reads the system clocks, does calendar arithmetic and turns times and durations into text; it
 * also holds plane equations and lookup tables for square roots and a sine. A CKTTime keeps
 * broken-down local fields beside a cached time_t. Setters change the fields and drop the cache,
 * and GetTime rebuilds it with mktime, which also normalises the fields. A CKTTimeSpan holds
 * milliseconds and a separate sign. The most recently built CSpeedServer is reachable through a
 * global pointer.
 */
#include "foundation/KTTime.h"

#include "foundation/Debug.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <sys/time.h>

void SleepMs(unsigned ms)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    // The nanosecond part must stay below one second, hence the split. A signal handler can end
    // the sleep early, so code that needs a minimum time has to check the clock, as
    // CKTCritical::LockTimed does.
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

uint32_t GetTickMs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    return static_cast<uint32_t>(ms);
}

// Unaffected by setting the clock. Subtract two readings as uint32_t and the result holds across a
// wrap, as long as they lie less than 49.7 days apart.
uint32_t GetMonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

// ---------------------------------------------------------------------------------------
// CKTTime

namespace {
// m_flags: m_time holds the moment m_tm describes (a setter clears it).
constexpr int kTimeValid = 1;
}  // namespace

CKTTime::CKTTime() : m_tm(), m_ms(0), m_time(0), m_flags(0)
{
    SetNow();
}

// The flag starts clear, so the first GetTime converts the given fields and normalises them.
CKTTime::CKTTime(const struct tm& t) : m_tm(t), m_ms(0), m_time(0), m_flags(0) {}

void CKTTime::SetNow()
{
    time_t now = time(nullptr);
    localtime_r(&now, &m_tm);
    m_ms = 0;
    m_flags = 0;
}

// The unnamed parameter is ignored; the weekday follows from the date.
void CKTTime::Set(int year, int month, int, int day, int hour, int minute, int second, int ms, int dstMode)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    if (dstMode == KT_DST_ON)
        t.tm_isdst = 1;
    else if (dstMode == KT_DST_CURRENT)
        t.tm_isdst = -1;  // the C library decides for that date, not for today
    else
        t.tm_isdst = 0;
    // mktime accepts out-of-range parts, and localtime_r writes the normalised result to the
    // fields: 31 April becomes 1 May.
    m_time = mktime(&t);
    localtime_r(&m_time, &m_tm);
    m_flags = kTimeValid;
    m_ms = ms;
}

void CKTTime::SetTime(const time_t* t)
{
    if (!t) {
        KT_ASSERT_FAILED();
        return;
    }
    m_time = *t;
    localtime_r(&m_time, &m_tm);
    m_ms = 0;
    m_flags = kTimeValid;
}

// Although const, this may rewrite the fields: mktime carries overflow and sets the weekday. After
// a setter, call it before relying on fields that depend on the changed one.
time_t CKTTime::GetTime() const
{
    if (!(m_flags & kTimeValid)) {
        m_time = mktime(&m_tm);
        m_flags |= kTimeValid;
    }
    return m_time;
}

void CKTTime::GetTm(struct tm* out) const
{
    if (out)
        *out = m_tm;
}

int CKTTime::GetHour12() const
{
    int h = m_tm.tm_hour;
    // 0 gives 12, 12 stays 12 and 13 gives 1.
    if (h == 0)
        return 12;
    return h > 12 ? h - 12 : h;
}

int CKTTime::GetDayOfWeek() const
{
    // Counts from Monday as 0, where struct tm counts from Sunday: Sunday 0 becomes 6 and Monday 1
    // becomes 0.
    return (m_tm.tm_wday + 6) % 7;
}

void CKTTime::SetYear(int y)
{
    // Like the setters below, this stores the value unchecked and drops the cached moment;
    // carrying into other fields waits for GetTime.
    m_tm.tm_year = y - 1900;
    m_flags &= ~kTimeValid;
}

void CKTTime::SetMonth(int m)
{
    m_tm.tm_mon = m - 1;
    m_flags &= ~kTimeValid;
}

void CKTTime::SetDay(int d)
{
    m_tm.tm_mday = d;
    m_flags &= ~kTimeValid;
}

void CKTTime::SetHour(int h)
{
    m_tm.tm_hour = h;
    m_flags &= ~kTimeValid;
}

void CKTTime::SetMinute(int m)
{
    m_tm.tm_min = m;
    m_flags &= ~kTimeValid;
}

void CKTTime::SetSecond(int s)
{
    m_tm.tm_sec = s;
    m_flags &= ~kTimeValid;
}

void CKTTime::SetDayOfWeek(int d)
{
    // The inverse of GetDayOfWeek. The cache stays valid because mktime ignores the weekday on
    // input, so the date does not move.
    m_tm.tm_wday = d == 6 ? 0 : d + 1;
}

void CKTTime::AddSeconds(int n)
{
    // Adds elapsed seconds, so crossing a daylight-saving change shifts the displayed hour.
    // AddCalendarDays keeps the hour instead.
    time_t t = GetTime() + n;
    localtime_r(&t, &m_tm);
    m_time = t;
    m_flags |= kTimeValid;
}

void CKTTime::AddMilliseconds(int n)
{
    int64_t t = static_cast<int64_t>(m_ms) + n;
    // Floor division, so a negative count borrows from the seconds.
    int64_t secs = t >= 0 ? t / 1000 : -((-t + 999) / 1000);
    // The remainder ends in 0..999. With 200 ms stored and -500 added, t is -300, secs is -1 and
    // 700 ms remain.
    m_ms = static_cast<int>(t - secs * 1000);
    AddSeconds(static_cast<int>(secs));
}

void CKTTime::ToLocal()
{
    // Moves the stored moment itself, not just its display, so a second call shifts it again.
    // ToUtc applies the opposite shift.
    AddSeconds(GetUtcOffset());
}

void CKTTime::ToUtc()
{
    AddSeconds(-GetUtcOffset());
}

// Moves by whole calendar days, keeping the time of day across a daylight-saving change.
void CKTTime::AddCalendarDays(int n)
{
    if (n == 0)
        return;
    // The day may leave the month, and mktime carries it: 30 April plus 3 is day 33, which becomes
    // 3 May. The -1 lets the library choose daylight saving for the new date.
    m_tm.tm_mday += n;
    m_tm.tm_isdst = -1;
    m_time = mktime(&m_tm);
    m_flags |= kTimeValid;
}

// Moves within the current month to a weekday counted from Monday as 0. Occurrence 0 or 1 means
// the first, 2 the second, and negative values count from the end, -1 being the last.
void CKTTime::MoveToWeekday(int weekday, int occurrence)
{
    m_tm.tm_mday = 1;
    m_tm.tm_isdst = -1;
    m_flags &= ~kTimeValid;
    GetTime();  // normalises the fields, the weekday included
    int w1 = GetDayOfWeek();
    if (weekday > w1)
        AddCalendarDays(weekday - w1);
    else if (weekday < w1)
        AddCalendarDays(weekday - w1 + 7);
    if (occurrence == 0 || occurrence == 1)
        return;

    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = GetYear();
    int month = m_tm.tm_mon;
    int days = kDays[month];
    if (month == 1 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        days = 29;
    // Days 29 .. the last of the month carry the weekdays that occur five times.
    int first = GetDay();  // the first such weekday of the month, 1..7
    // In a 31-day month, a first hit on the 3rd gives 3 + 28 = 31, so five; on the 4th it gives
    // 32, so four.
    int count = first + 28 <= days ? 5 : 4;

    // Weeks past the first hit. For the last of five, 5 - 1 = 4 weeks lead from the 3rd to the
    // 31st. A negative count reaching before the first hit is clamped to it.
    int weeks = occurrence >= 2 ? occurrence - 1 : count + occurrence;
    if (weeks < 0)
        weeks = 0;
    AddCalendarDays(7 * weeks);
}

bool CKTTime::operator==(const CKTTime& o) const
{
    // Compares the stored fields, not the moments, so nothing is converted; weekday and
    // daylight-saving flag do not count.
    return m_tm.tm_year == o.m_tm.tm_year && m_tm.tm_mon == o.m_tm.tm_mon && m_tm.tm_mday == o.m_tm.tm_mday &&
           m_tm.tm_hour == o.m_tm.tm_hour && m_tm.tm_min == o.m_tm.tm_min && m_tm.tm_sec == o.m_tm.tm_sec &&
           m_ms == o.m_ms;
}

bool CKTTime::operator<(const CKTTime& o) const
{
    // Compares moments, with milliseconds deciding between equal seconds. GetTime may normalise
    // either operand.
    time_t a = GetTime(), b = o.GetTime();
    return a != b ? a < b : m_ms < o.m_ms;
}

bool CKTTime::operator<=(const CKTTime& o) const
{
    time_t a = GetTime(), b = o.GetTime();
    return a != b ? a < b : m_ms <= o.m_ms;
}

bool CKTTime::SameDate(const CKTTime* o) const
{
    return o && GetYear() == o->GetYear() && GetMonth() == o->GetMonth() && GetDay() == o->GetDay();
}

// A key for ordering dates, not a count of days: 28 February and 1 March lie 4 apart even in a
// common year. The fields must be normalised for the order to hold.
int CKTTime::GetDayNumber() const
{
    // 372 = 12 x 31 days per year, so that the last days of a year stay below the first of the next.
    return m_tm.tm_mday + m_tm.tm_year * 372 + m_tm.tm_mon * 31 + 693531;
}

// ---------------------------------------------------------------------------------------
// CKTTimeSpan

CKTTimeSpan::CKTTimeSpan(int days, int hours, int minutes, int seconds, int ms)
{
    Set(days, hours, minutes, seconds, ms);
}

// Holds a minus b as a magnitude and a sign: 10.200 s minus 11.000 s gives 800 ms with m_negative
// set.
CKTTimeSpan::CKTTimeSpan(const CKTTime& a, const CKTTime& b)
{
    int64_t ta = static_cast<int64_t>(a.GetTime()) * 1000 + a.GetMilliseconds();
    int64_t tb = static_cast<int64_t>(b.GetTime()) * 1000 + b.GetMilliseconds();
    m_negative = tb > ta;
    m_ms = tb > ta ? tb - ta : ta - tb;
}

void CKTTimeSpan::Set(int days, int hours, int minutes, int seconds, int ms)
{
    // Widened before multiplying, since 25 days are already 2160000000 ms, beyond a 32-bit int.
    // Parts may exceed their usual range, such as 90 minutes.
    m_ms = static_cast<int64_t>(days) * 86400000 + static_cast<int64_t>(hours) * 3600000 +
           static_cast<int64_t>(minutes) * 60000 + static_cast<int64_t>(seconds) * 1000 + ms;
}

void CKTTimeSpan::SetTotalMilliseconds(int64_t ms)
{
    m_ms = ms;
    m_negative = 0;
}

CKTString CKTTimeSpan::FormatMinSec() const
{
    CKTString s;
    s.Format(L"%d:%02d", GetTotalMinutes(), GetSeconds());
    return s;
}

CKTString CKTTimeSpan::FormatHourMin() const
{
    CKTString s;
    s.Format(L"%d:%02d", GetTotalHours(), GetMinutes());
    return s;
}

CKTString CKTTimeSpan::FormatHMS() const
{
    CKTString s;
    s.Format(L"%d:%02d:%02d", GetTotalHours(), GetMinutes(), GetSeconds());
    return s;
}

// ---------------------------------------------------------------------------------------
// Clock and duration texts

CKTString FormatClockTime(int minuteOfDay, int mode24, bool showAmPm)
{
    // Expects 0..1439. In 12-hour form 0 gives 12:00 AM, 725 gives 12:05 PM and 785 gives 1:05 PM.
    // Any mode24 other than 1 selects that form.
    int h = minuteOfDay / 60;
    int m = minuteOfDay % 60;
    CKTString s;
    if (mode24 == 1) {
        s.Format(L"%d:%02d", h, m);
        return s;
    }
    const wchar_t* suffix = L"AM";
    if (minuteOfDay > 719) {
        suffix = L"PM";
        h -= 12;
    }
    if (h == 0)
        h = 12;
    if (showAmPm)
        s.Format(L"%d:%02d %s", h, m, suffix);
    else
        s.Format(L"%d:%02d", h, m);
    return s;
}

CKTString FormatClockTimeShort(int minuteOfDay, int mode24)
{
    int h = minuteOfDay / 60;
    int m = minuteOfDay % 60;
    CKTString s;
    if (mode24 == 1) {
        s.Format(L"%d:%02d", h, m);
        return s;
    }
    // Same conversion as FormatClockTime, but the one-letter suffix is attached directly: 785
    // gives 1:05p.
    const wchar_t* suffix = L"a";
    if (minuteOfDay > 719) {
        suffix = L"p";
        h -= 12;
    }
    if (h == 0)
        h = 12;
    s.Format(L"%d:%02d%s", h, m, suffix);
    return s;
}

namespace {

// The duration patterns are 8-bit text; the result is wide.
CKTString FormatWide(const char* pattern, int a, int b = 0, int c = 0)
{
    // A named local keeps the converted pattern alive during Format. Surplus arguments are ignored
    // when the pattern uses fewer than three.
    CKTXString pat(pattern);
    CKTString out;
    out.Format(pat.GetWide(), a, b, c);
    return out;
}

} // namespace

CKTString FormatDuration(int seconds, bool shortWords, int detail)
{
    if (seconds < 0)
        seconds = 0;  // the viewer shows no negative durations
    int h = seconds / 3600;
    int m = (seconds % 3600) / 60;
    int s = seconds % 60;
    if (seconds >= 3600) {
        // Detail above 1 adds the seconds: 3725 gives "1 Hour, 2 Min, 5 Sec", otherwise "1 Hour, 2
        // Min".
        if (detail > 1)
            return FormatWide(seconds < 7200 ? "%d Hour, %d Min, %d Sec" : "%d Hours, %d Min, %d Sec", h, m, s);
        return FormatWide(seconds < 7200 ? "%d Hour, %d Min" : "%d Hours, %d Min", h, m);
    }
    int withinHour = seconds % 3600;
    // Below a minute, low detail still answers in minutes: 45 seconds give "0 Minutes", while
    // detail 2 falls through to "45 Seconds".
    if (detail <= 1 || withinHour >= 60) {
        if (shortWords)
            return detail > 1 ? FormatWide("%d Min, %d Sec", m, s) : FormatWide("%d Min", m);
        // 60 to 119 seconds take the singular: 75 gives "1 Minute, 15 Sec".
        bool one = withinHour >= 60 && withinHour <= 119;
        if (detail > 1)
            return FormatWide(one ? "%d Minute, %d Sec" : "%d Minutes, %d Sec", m, s);
        return FormatWide(one ? "%d Minute" : "%d Minutes", m);
    }
    if (s == 1)
        return FormatWide("1 Second", 0);
    return FormatWide("%d Seconds", s);
}

CKTString FormatDurationMs(int ms)
{
    if (ms < 0)
        ms = 0;
    // The whole seconds become words and the rest is appended: 61005 gives "1 Minute, 1 Sec, 5
    // msec".
    CKTString words = FormatDuration(ms / 1000, false, 2);
    CKTString out;
    out.Format(L"%s, %d msec", words.GetWide(), ms % 1000);
    return out;
}

// ---------------------------------------------------------------------------------------
// Planes

void PlaneFromPoints(const float p1[3], const float p2[3], const float p3[3], float out[4])
{
    // Points on the plane satisfy out[0]*x + out[1]*y + out[2]*z + out[3] = 0. The normal is the
    // cross product of p2 - p1 and p3 - p1, not scaled to unit length. Swapping two points flips
    // all signs, and points on one line give no usable normal.
    float x1 = p1[0], y1 = p1[1], z1 = p1[2];
    float x2 = p2[0], y2 = p2[1], z2 = p2[2];
    float x3 = p3[0], y3 = p3[1], z3 = p3[2];
    out[0] = y1 * (z2 - z3) + y2 * (z3 - z1) + y3 * (z1 - z2);
    out[1] = z1 * (x2 - x3) + z2 * (x3 - x1) + z3 * (x1 - x2);
    out[2] = x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2);
    out[3] = -(x1 * (y2 * z3 - z2 * y3) + x2 * (y3 * z1 - z3 * y1) + x3 * (y1 * z2 - z1 * y2));
}

// The plane x = a: flag 0 gives (10000, 0, 0, -10000a), and a set flag turns the normal round by
// negating z.
void MakeTestPlane(int a, float out[4], int flag)
{
    float fa = static_cast<float>(a);
    float z = flag ? -100.0f : 100.0f;
    const float p1[3] = {fa, 0.0f, 0.0f}, p2[3] = {fa, 100.0f, 0.0f}, p3[3] = {fa, 100.0f, z};
    PlaneFromPoints(p1, p2, p3, out);
}

// The same for the plane y = a: flag 0 gives (0, 10000, 0, -10000a).
void MakeTestPlane2(int a, float out[4], int flag)
{
    float fa = static_cast<float>(a);
    float z = flag ? -100.0f : 100.0f;
    const float p1[3] = {0.0f, fa, 0.0f}, p2[3] = {0.0f, fa, z}, p3[3] = {100.0f, fa, z};
    PlaneFromPoints(p1, p2, p3, out);
}

// ---------------------------------------------------------------------------------------
// CSpeedServer

namespace {

std::atomic<CSpeedServer*> g_speedServer{nullptr};

// Bit by bit: a trial bit from 1 << 30 moving down two places per step.
int BitSqrt(int v)
{
    unsigned value = static_cast<unsigned>(v);
    unsigned r = 0;
    for (unsigned bit = 1u << 30; bit; bit >>= 2) {
        if (value >= r + bit) {
            value -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return static_cast<int>(r);
}

} // namespace

CSpeedServer::CSpeedServer()
    : m_sqrt(new int16_t[kTableSize]), m_sqrt16(new int16_t[kTableSize])
{
    for (int i = 0; i < kTableSize; ++i) {
        m_sqrt[i] = static_cast<int16_t>(BitSqrt(i));
        // The root of i * 256 is 16 times the root of i, so four fractional bits survive: i = 2
        // gives 22, or 1.375.
        m_sqrt16[i] = static_cast<int16_t>(BitSqrt(i * 256));
    }
    // One full sine turn in 100 steps, shifted and scaled to 0..100: entry 0 is 50, entry 25 is
    // 100 and entry 75 is 0.
    for (int k = 0; k < 100; ++k)
        m_sine[k] = static_cast<int>((sinf(static_cast<float>(k) * 3.14159f / 50.0f) + 1.0f) * 50.0f);
    // Published last, so a thread that finds the pointer finds filled tables.
    g_speedServer.store(this);
}

CSpeedServer::~CSpeedServer()
{
    CSpeedServer* self = this;
    // Clears the global only while it still points here, so destroying an older server leaves a
    // newer one registered.
    g_speedServer.compare_exchange_strong(self, nullptr);
    delete[] m_sqrt;
    delete[] m_sqrt16;
}

// Null when no server is registered. The caller does not own the result, which is valid only while
// that server lives.
CSpeedServer* CSpeedServer::Instance()
{
    return g_speedServer.load();
}
