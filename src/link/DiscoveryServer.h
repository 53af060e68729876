// Host of the legacy discovery server: a deployment setting with no built-in value. The
// environment variable OVIX_DISCOVERY_SERVER sets it when nothing else has. The port is 500;
// it is a setting too so that a private server (or a test) can listen elsewhere.
#pragma once

enum { kDiscoveryServerPort = 500 };

void SetDiscoveryServer(const char* host, int port = kDiscoveryServerPort);
// Copies the host (empty when unset) into host[size]; returns the port.
int GetDiscoveryServer(char* host, int size);
