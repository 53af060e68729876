// The shell's one way into the controller link: creates and deletes the process-wide comm
// server, gives it the client identity, opens local and remote links and closes them.
#pragma once

#include "foundation/Credentials.h"
#include "link/QuixConnection.h"

#include <cstdint>
#include <string>

class CQuixConnection;

// Receives progress texts of a link set-up; the connect window is one.
class CStatusTarget {
public:
    virtual ~CStatusTarget() {}
    virtual void SetStatusString(const char* utf8) = 0;
};

// A connection listener that passes progress texts to a status target.
class CNSConnectionListener : public CConnectionListener {
public:
    explicit CNSConnectionListener(CStatusTarget* target) : m_pTarget(target) {}
    void OnStatus(const char* text) override;

private:
    CStatusTarget* m_pTarget;
};

// An object holding a prepared connection, for CKTComm::SetConnection.
struct CPreparedConnection {
    CQuixConnection* connection;
};

class CKTComm {
public:
    static void InitInstance();
    static void ReleaseInstance();
    static int Connected();
    static void Disconnect();
    // address: IPv4 in network order as the LAN locator lists it; port in host order.
    // timeoutMs bounds the TCP connect (0: the system's own time-out); a failure's reason
    // ("connection refused", "timed out", "login refused"...) goes to reason when given.
    static int CreateLocalConnectionToIP(uint32_t address, uint16_t port, int timeoutMs = 0,
                                         std::string* reason = nullptr);
    // The credentials are copied into the comm server, which keeps the one copy the login
    // uses; the caller's copy is the caller's to clear.
    static int CreateRemoteConnection(CStatusTarget* target, const char* name, const CCredentials& credentials);
    static int SetConnection(CStatusTarget* target, CPreparedConnection* prepared, const CCredentials& credentials);
    static int RestartConnection();

    // Ends a set-up in progress on another thread: sets the cancel bit and closes the link,
    // waking a read that is waiting for the controller.
    static void CancelConnect();
    // A connect thread brackets its use of the comm server with these: a server released
    // meanwhile is not deleted under it but by EndConnectUse.
    static void* GetInstanceHandle();
    static void BeginConnectUse(void* server);
    static void EndConnectUse(void* server);
};

// Installs the status bridges of the link layer.
void InstallShellStatusBridges();
