// The viewer's one clock: wall time in seconds and microseconds, and its 32-bit millisecond
// form that timers compare as unsigned differences. Tests install their own to step time.
#pragma once

#include <cstdint>

struct ClockTime {
    uint32_t sec;
    uint32_t usec;
};

inline uint32_t ClockMs(const ClockTime& t) { return t.sec * 1000u + t.usec / 1000u; }

class CClock {
public:
    virtual ~CClock() = default;
    virtual ClockTime Now() = 0;
    uint32_t NowMs() { return ClockMs(Now()); }
};

// The system's wall clock.
CClock& SystemClock();

// The process-wide clock every component reads unless it was given one of its own.
// Null restores the system clock; the clock must outlive its use.
CClock& CurrentClock();
void SetCurrentClock(CClock* clock);
inline ClockTime ClockNow() { return CurrentClock().Now(); }
inline uint32_t ClockNowMs() { return CurrentClock().NowMs(); }

// A clock that moves only when told: for tests and fuzzers.
class CManualClock : public CClock {
public:
    explicit CManualClock(uint32_t startMs = 1000) { SetMs(startMs); }
    ClockTime Now() override { return m_now; }
    void SetMs(uint32_t ms) { m_now = ClockTime{ms / 1000u, (ms % 1000u) * 1000u}; }
    void Set(ClockTime t) { m_now = t; }
    void AdvanceMs(uint32_t ms)
    {
        uint64_t usec = static_cast<uint64_t>(m_now.usec) + static_cast<uint64_t>(ms % 1000u) * 1000u;
        m_now.sec += ms / 1000u + static_cast<uint32_t>(usec / 1000000u);
        m_now.usec = static_cast<uint32_t>(usec % 1000000u);
    }

private:
    ClockTime m_now{};
};
