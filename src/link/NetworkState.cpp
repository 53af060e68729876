/*
 * Keeps the state in one atomic that all three functions share, without a mutex.
 */
#include "link/NetworkState.h"

#include <atomic>

namespace {
std::atomic<int> g_networkState{NETSTATE_NOT_PROBED};
}

int GetNetworkState()
{
    return g_networkState.load(std::memory_order_acquire);
}

void SetNetworkState(int state)
{
    g_networkState.store(state, std::memory_order_release);
}

int SetNetworkStateIfUnprobed(int state)
{
    int expected = NETSTATE_NOT_PROBED;
    if (g_networkState.compare_exchange_strong(expected, state, std::memory_order_acq_rel))
        return state;
    // The failed exchange loaded the stored value into expected: with 4 stored, a call with 5
    // returns 4.
    return expected;
}
