#pragma once

// The process-wide network state: written by link set-up after its NAT probe,
// read when media stream sockets are opened. Safe to use from any thread.

enum {
    NETSTATE_NOT_PROBED = 0,
    NETSTATE_PUNCH = 4,   // both probe servers saw the same port: hole punching can work
    NETSTATE_RELAY = 5,   // the ports differ: a relay is needed
    NETSTATE_FAILED = 6   // fewer than two servers answered
};

int GetNetworkState();
void SetNetworkState(int state);

// Stores state only while the value is still NETSTATE_NOT_PROBED; returns the
// value in force afterwards (a concurrent writer's value wins over ours).
int SetNetworkStateIfUnprobed(int state);
