#pragma once

// UDP sockets of the media streams: each one has a known NAT mapping, either seen by a
// stream server (direct path) or held open at a relay (relayed path).

#include "link/ServerPool.h"

#include <cstdint>

enum {
    kMaxStreamServers = 16,
    kStreamServerListSize = 2184,
    kRelayHeaderSize = 17,
    kRelayForwardType = 24,
};

// The stream server list as the controller sends it: little-endian count and active
// index, then the servers' socket addresses in the BSD wire layout. Only counts 1..15
// are used.
struct StreamServerList {
    int32_t count;
    int32_t active;
    AddressRecord servers[kMaxStreamServers];
};
static_assert(sizeof(StreamServerList) == kStreamServerListSize, "StreamServerList layout");

// The two 16-byte IPv4 socket addresses (BSD wire layout) of one media endpoint: where
// to send to reach it, and the address finally meant. Equal halves: reached directly.
// Different halves: `to` is its relay and `final` its address as the relay sees it.
struct AddressPair {
    uint8_t to[16];
    uint8_t final[16];
};
static_assert(sizeof(AddressPair) == 32, "AddressPair layout");

// True when both halves are all zero bytes: no address was given.
inline bool IsZeroPair(const AddressPair& p)
{
    for (uint8_t b : p.to)
        if (b)
            return false;
    for (uint8_t b : p.final)
        if (b)
            return false;
    return true;
}

// Copies the list from the controller's message; a null block or one shorter than
// kStreamServerListSize is refused (0). Safe against concurrent OpenStreamSocket calls.
int SetStreamServerList(const void* block, int length);
void ClearStreamServerList();
// A copy of the list in force.
void GetStreamServerList(StreamServerList& out);

// A datagram socket with its mapping open and its pair in out, or -1. Probes the network
// state first when it is still unprobed. The caller owns the socket.
int OpenStreamSocket(AddressPair& out);
// 4 (same mapped port at two servers), 5 (ports differ), 6 (fewer than two answers),
// 0 when no socket could be made.
int ProbeStreamNetworkState(const StreamServerList& list);
// 0 mapped address (BSD layout) in result, 1 send failure, 2 no answer or a receive error.
int ProbeStreamServer(int socket, const AddressRecord& server, uint8_t result[16]);
// Sends one datagram to the peer, directly or through a relay with the forward header;
// scratch must hold length + kRelayHeaderSize bytes. 1 when it all went out.
int RelaySendTo(int socket, const void* data, int length, void* scratch, const AddressPair& local,
                const AddressPair& peer);
int IsRelayedPair(const AddressPair& pair);

// How long a probe attempt waits for its first answer (1000 ms unless changed).
void SetStreamProbeWaitMs(unsigned ms);
