#include "link/NetworkState.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(NetworkState, OnlyTheFirstProbeResultFillsAnUnprobedState)
{
    SetNetworkState(NETSTATE_NOT_PROBED);
    EXPECT_EQ(GetNetworkState(), NETSTATE_NOT_PROBED);

    // Several media threads probing at once: exactly one result wins, all see it.
    std::vector<std::thread> threads;
    std::vector<int> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &seen] { seen[i] = SetNetworkStateIfUnprobed(i % 2 ? NETSTATE_PUNCH : NETSTATE_RELAY); });
    for (auto& t : threads)
        t.join();
    int winner = GetNetworkState();
    EXPECT_TRUE(winner == NETSTATE_PUNCH || winner == NETSTATE_RELAY);
    for (int v : seen)
        EXPECT_EQ(v, winner);

    // Link set-up overwrites whatever is there.
    SetNetworkState(NETSTATE_FAILED);
    EXPECT_EQ(SetNetworkStateIfUnprobed(NETSTATE_PUNCH), NETSTATE_FAILED);
    EXPECT_EQ(GetNetworkState(), NETSTATE_FAILED);
}
