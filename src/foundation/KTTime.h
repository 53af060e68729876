// Calendar time, durations, the millisecond clock and the one way a thread pauses.
#pragma once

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
