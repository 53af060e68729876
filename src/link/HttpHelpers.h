#pragma once

#include "foundation/Budgets.h"

#include <netinet/in.h>

#include <cstddef>

class CKTString;

// Host-and-port resolution and the time-limited TCP connect used by the relayed
// media stream and the RTSP client.

// Resolves "a.b.c.d", "a.b.c.d:port", "name" or "name:port" into an IPv4 socket
// address; defaultPort applies when the text names no port. 1 on success, 0 otherwise.
int ResolveHostPort(const char* text, sockaddr_in& out, int defaultPort);
// The same for a string of either kind (wide text must be 8-bit representable).
int ResolveHostPort(CKTString text, sockaddr_in& out, int defaultPort);

// Names being looked up at once by ResolveHostPortUntil; a further name is refused.
constexpr size_t kMaxHostLookups = budgets::kHostLookupThreads;
// How long the media connections (camera RTSP, relay) wait for a name.
constexpr unsigned kHostLookupMs = 10000;
// ResolveHostPort for a caller that must not wait on a name server that does not answer: a
// name is looked up on a "Host Lookup" thread of its own, and the wait ends with 0 once stopFd
// (when not -1) is readable or after ms. Callers of the same name while its lookup is out share
// that lookup; one given up goes on to its end and its answer is dropped.
int ResolveHostPortUntil(const char* text, sockaddr_in& out, int defaultPort, int stopFd, unsigned ms);

// Connects a TCP socket to addr. ms < 1 blocks in connect; otherwise waits at most
// ms milliseconds, or until stopFd (when not -1) becomes readable. Returns the connected
// socket in blocking mode, or -1.
int ConnectWithTimeout(const sockaddr_in& addr, int ms, int stopFd = -1);

// Stores the last system error number (errno) in *err when err is not null.
const char* GetLastErrorText(int* err);

// The name lookup behind ResolveHostPort: fills out with the first IPv4 address
// of host (family AF_UNSPEC or AF_INET, socktype 0 or SOCK_STREAM); 1 on success.
// Replaceable so that tests resolve names without leaving the machine.
typedef int (*HostLookupFn)(const char* host, int family, int socktype, sockaddr_in* out);
// Installs fn (null restores the system lookup) and returns the previous one.
HostLookupFn SetHostLookup(HostLookupFn fn);
int SystemHostLookup(const char* host, int family, int socktype, sockaddr_in* out);
