#include "foundation/Clock.h"

#include <atomic>
#include <sys/time.h>

namespace {
class CSystemClock : public CClock {
public:
    ClockTime Now() override
    {
        timeval tv;
        gettimeofday(&tv, nullptr);
        return ClockTime{static_cast<uint32_t>(tv.tv_sec), static_cast<uint32_t>(tv.tv_usec)};
    }
};

std::atomic<CClock*> g_current{nullptr};
}  // namespace

CClock& SystemClock()
{
    // Never destroyed: threads that outlive main (a link still closing) may read the time.
    static CSystemClock* clock = new CSystemClock;
    return *clock;
}

CClock& CurrentClock()
{
    CClock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : SystemClock();
}

void SetCurrentClock(CClock* clock) { g_current.store(clock, std::memory_order_release); }
