// The far side of a remote link set-up, scripted by a fuzz input, for the link set-up and
// connect-server query targets. Everything runs in a network namespace of its own with only
// loopback up, so that the addresses an input names reach nothing outside; the servers listen
// on fixed loopback ports there.
//
// An input is a list of items: uint8 kind, uint16 length (little-endian), then the bytes.
//   kind 0: one datagram of the connect server's next answer
//   kind 1: the end of that answer (the next datagrams answer the request after it)
//   kind 2: bytes the legacy discovery server sends on its connection
//   kind 3: bytes the relay-session server sends on its connection
// The connect server answers each request it receives with the next answer of the script;
// once the script is used up (or for an empty answer) it answers with 64 NO-OP datagrams,
// which every reader passes over, so that no wait of the set-up runs out.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    kFuzzConnectServerPort = 8500,  // UDP: probes, list download, FIND, STUN queries, hole punches
    kFuzzRelayPort = 8501,          // TCP: relay sessions
    kFuzzDiscoveryPort = 500,       // TCP: the legacy discovery server
};

// Enters the namespace and starts the servers (first call); false when that fails.
bool StartConnectFuzzServers();
// Installs the script of one input; the servers answer from it until the next one.
void SetConnectFuzzScript(const uint8_t* data, size_t size);

int FuzzConnectServer(const uint8_t* data, size_t size);
int FuzzStunReply(const uint8_t* data, size_t size);
