#pragma once

#include <netinet/in.h>

class CKTString;

// Host-and-port resolution and the time-limited TCP connect used by the relayed
// media stream and the RTSP client.

// Resolves "a.b.c.d", "a.b.c.d:port", "name" or "name:port" into an IPv4 socket
// address; defaultPort applies when the text names no port. 1 on success, 0 otherwise.
int ResolveHostPort(const char* text, sockaddr_in& out, int defaultPort);
// The same for a string of either kind (wide text must be 8-bit representable).
int ResolveHostPort(CKTString text, sockaddr_in& out, int defaultPort);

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
