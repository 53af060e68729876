// The viewer's one clock: wall time in seconds and microseconds, and its 32-bit millisecond
// form that timers compare as unsigned differences. Tests install their own to step time.
#pragma once

#include <atomic>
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

// A clock that moves only when told: for tests and fuzzers. A test steps it while the
// threads under test read it, so the time is one atomic count of microseconds.
class CManualClock : public CClock {
public:
    explicit CManualClock(uint32_t startMs = 1000) { SetMs(startMs); }
    ClockTime Now() override
    {
        const uint64_t us = m_us.load();
        return ClockTime{static_cast<uint32_t>(us / 1000000u), static_cast<uint32_t>(us % 1000000u)};
    }
    void SetMs(uint32_t ms) { m_us = static_cast<uint64_t>(ms) * 1000u; }
    void Set(ClockTime t) { m_us = static_cast<uint64_t>(t.sec) * 1000000u + t.usec; }
    void AdvanceMs(uint32_t ms) { m_us += static_cast<uint64_t>(ms) * 1000u; }

private:
    std::atomic<uint64_t> m_us{0};
};
