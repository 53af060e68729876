// Calendar time, durations, the millisecond clock and the one way a thread pauses.
#pragma once

#include "foundation/KTString.h"

#include <cstdint>
#include <ctime>

// Pauses the calling thread; an interrupted sleep is not resumed.
void SleepMs(unsigned ms);

// The 32-bit millisecond wall clock: seconds of the time of day x 1000 + microseconds / 1000,
// kept in 32 bits. Compare readings only through their unsigned difference (ElapsedMs).
uint32_t GetTickMs();

// A 32-bit millisecond reading of the monotonic clock, for time-outs that must not jump
// with the time of day. Compare readings only through their unsigned difference.
uint32_t GetMonotonicMs();

// Milliseconds from `start` to now as an unsigned 32-bit difference, so a wrap of the clock
// does not end a wait early.
inline uint32_t ElapsedMs(uint32_t start) { return GetTickMs() - start; }

// Daylight-saving modes of CKTTime::Set.
enum {
    KT_DST_ON = 0,       // daylight time in force
    KT_DST_OFF = 1,      // standard time (the time records use it)
    KT_DST_CURRENT = 2,  // whatever the zone has in force at that date
};

// A local calendar time with milliseconds.
class CKTTime {
public:
    CKTTime();                                  // now
    explicit CKTTime(const struct tm& t);
    CKTTime(const CKTTime& other) = default;
    CKTTime& operator=(const CKTTime& other) = default;
    virtual ~CKTTime() = default;

    void SetNow();
    void Set(int year, int month, int ignoredWeekday, int day, int hour, int minute, int second, int ms,
             int dstMode);
    void SetTime(const time_t* t);
    time_t GetTime() const;
    void GetTm(struct tm* out) const;

    int GetYear() const { return m_tm.tm_year + 1900; }
    int GetMonth() const { return m_tm.tm_mon + 1; }
    int GetDay() const { return m_tm.tm_mday; }
    int GetHour() const { return m_tm.tm_hour; }
    int GetMinute() const { return m_tm.tm_min; }
    int GetSecond() const { return m_tm.tm_sec; }
    int GetMilliseconds() const { return m_ms; }
    int GetHour12() const;
    int GetDayOfWeek() const;  // Monday 0 ... Sunday 6
    int IsDaylightTime() const { return m_tm.tm_isdst > 0; }
    int GetUtcOffset() const { return static_cast<int>(m_tm.tm_gmtoff); }

    void SetYear(int y);
    void SetMonth(int m);  // 1-12
    void SetDay(int d);
    void SetHour(int h);
    void SetMinute(int m);
    void SetSecond(int s);
    void SetMilliseconds(int ms) { m_ms = ms; }
    void SetDayOfWeek(int d);  // Monday 0 ... Sunday 6

    void AddSeconds(int n);
    void AddMinutes(int n) { AddSeconds(n * 60); }
    void AddHours(int n) { AddSeconds(n * 3600); }
    void AddDays(int n) { AddSeconds(n * 86400); }
    void AddMilliseconds(int n);
    void ToLocal();
    void ToUtc();
    void MoveToWeekday(int weekday, int occurrence);

    bool operator==(const CKTTime& o) const;
    bool operator!=(const CKTTime& o) const { return !(*this == o); }
    bool operator<(const CKTTime& o) const;
    bool operator<=(const CKTTime& o) const;
    bool operator>(const CKTTime& o) const { return o < *this; }
    bool operator>=(const CKTTime& o) const { return o <= *this; }
    bool SameDate(const CKTTime* o) const;
    int GetDayNumber() const;

private:
    void AddCalendarDays(int n);

    mutable struct tm m_tm;
    int m_ms;
    mutable time_t m_time;
    mutable int m_flags;  // bit 0: m_time is valid
};

// A signed duration in milliseconds.
class CKTTimeSpan {
public:
    CKTTimeSpan() = default;
    CKTTimeSpan(int days, int hours, int minutes, int seconds, int ms);
    CKTTimeSpan(const CKTTime& a, const CKTTime& b);  // a - b
    CKTTimeSpan(const CKTTimeSpan& other) = default;
    CKTTimeSpan& operator=(const CKTTimeSpan& other) = default;
    virtual ~CKTTimeSpan() = default;

    void Set(int days, int hours, int minutes, int seconds, int ms);
    int IsNegative() const { return m_negative && m_ms != 0; }
    void SetNegative(int n) { m_negative = n; }
    int64_t GetTotalMilliseconds() const { return m_ms; }
    void SetTotalMilliseconds(int64_t ms);

    int GetDays() const { return static_cast<int>((m_ms % 604800000) / 86400000); }
    int GetHours() const { return static_cast<int>((m_ms % 86400000) / 3600000); }
    int GetMinutes() const { return static_cast<int>((m_ms % 3600000) / 60000); }
    int GetSeconds() const { return static_cast<int>((m_ms % 60000) / 1000); }
    int GetMilliseconds() const { return static_cast<int>(m_ms % 1000); }
    int GetTotalDays() const { return static_cast<int>(m_ms / 86400000); }
    int GetTotalHours() const { return static_cast<int>(m_ms / 3600000); }
    int GetTotalMinutes() const { return static_cast<int>(m_ms / 60000); }
    int GetTotalSeconds() const { return static_cast<int>(m_ms / 1000); }

    CKTString FormatMinSec() const;
    CKTString FormatHourMin() const;
    CKTString FormatHMS() const;

private:
    int m_negative = 0;
    int64_t m_ms = 0;  // the magnitude
};

// Wide clock texts of a minute of the day (0-1439).
CKTString FormatClockTime(int minuteOfDay, int mode24, bool showAmPm);
CKTString FormatClockTimeShort(int minuteOfDay, int mode24);
// Wide duration words ("1 Hour, 2 Min, 5 Sec").
CKTString FormatDuration(int seconds, bool shortWords, int detail);
CKTString FormatDurationMs(int ms);

// The plane a*x + b*y + c*z + d = 0 through three points.
void PlaneFromPoints(const float p1[3], const float p2[3], const float p3[3], float out[4]);
void MakeTestPlane(int a, float out[4], int flag);   // the plane x = a
void MakeTestPlane2(int a, float out[4], int flag);  // the plane y = a

// Tables for fast integer mathematics.
class CSpeedServer {
public:
    static constexpr int kTableSize = 32000;

    CSpeedServer();
    CSpeedServer(const CSpeedServer&) = delete;
    CSpeedServer& operator=(const CSpeedServer&) = delete;
    virtual ~CSpeedServer();

    static CSpeedServer* Instance();
    int Sqrt(int i) const { return (i >= 0 && i < kTableSize) ? m_sqrt[i] : 0; }
    int Sqrt16(int i) const { return (i >= 0 && i < kTableSize) ? m_sqrt16[i] : 0; }  // sqrt(i) x 16
    int Sine(int k) const { return (k >= 0 && k < 100) ? m_sine[k] : 0; }

private:
    int16_t* m_sqrt;
    int16_t* m_sqrt16;
    int m_sine[100];
};
