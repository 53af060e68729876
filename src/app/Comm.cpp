#include "app/Comm.h"

#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/SysInfo.h"
#include "foundation/TempDir.h"
#include "link/KTServer.h"
#include "link/StatusSink.h"
#include "link/SysLocator.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>

namespace {

// The server the shell considers live (null once released, even while a connect thread
// still finishes inside it), and the one such a thread must delete when it ends.
std::mutex g_deferLock;
std::atomic<CKTServer*> g_live{nullptr};
CKTServer* g_deferred = nullptr;
CKTServer* g_orphan = nullptr;

CKTServer* Live() { return g_live.load(); }

// Why a local link did not come up, in the words a user reads beside "Connection Failed".
std::string LinkFailureText(CKTServer* server, LinkResult result)
{
    // A cancel (the viewer quits, sleeps or closes the page) ends a login that waits as if no
    // answer came: it is the cancel that ended it.
    if (server->GetConnection() && server->GetConnection()->IsCancelled())
        return "cancelled";
    if (result == LinkResult::LoginFailed) {
        switch (server->GetLastLoginResult()) {
        case LoginResult::NoChallenge:
            return "no answer from the controller";
        case LoginResult::KeyRefused:
            return "password too long";
        default:
            return "login refused";
        }
    }
    const int error = server->GetConnection() ? server->GetConnection()->GetLastConnectError() : 0;
    switch (error) {
    case ECONNREFUSED:
        return "connection refused";
    case ENETUNREACH:
    case EHOSTUNREACH:
        return "no route to host";
    case ETIMEDOUT:
        return "timed out";
    case ECANCELED:
        return "cancelled";
    case 0:
        return "no connection";
    default:
        return strerror(error);
    }
}

void StatusStringBridge(void* delegate, const char* utf8)
{
    if (delegate && utf8)
        static_cast<CStatusTarget*>(delegate)->SetStatusString(utf8);
}

void StatusDetailBridge(void*, const char*, int, uint16_t) {}

int AskUserBridge(void*, const char*) { return 1; }

} // namespace

void InstallShellStatusBridges()
{
    ShellBridges b;
    b.setStatusString = StatusStringBridge;
    b.setStatusDetail = StatusDetailBridge;
    b.askUser = AskUserBridge;
    SetShellBridges(b);
}

void CNSConnectionListener::OnStatus(const char* text) { ShellSetStatusString(m_pTarget, text); }

void CKTComm::InitInstance()
{
    if (Live())
        return;
    InstallShellStatusBridges();
    SetLoginValue(22);
    // The server joins file names straight onto the directory.
    std::string dir = GetTempDirectoryPath();
    if (!dir.empty())
        dir += "/";
    CKTServer* server = new CKTServer(dir.c_str());

    CKTString os, machine, uuid;
    GetOSVersion(&os);
    GetMachineName(&machine);
    GetHardwareUUID(&uuid);
    CKTString machineText(machine);
    LogDebug("%s", machineText.ToNarrow8() ? machineText.GetNarrow() : "");
    server->SetClientIdentity(uuid, machine, uuid, os);
    g_live.store(server);
}

void CKTComm::ReleaseInstance()
{
    CKTServer* server = g_live.exchange(nullptr);
    if (!server)
        return;
    {
        std::lock_guard<std::mutex> lock(g_deferLock);
        if (g_deferred == server) {
            // A connect thread still works inside it: that thread deletes it when it ends.
            g_orphan = server;
            return;
        }
    }
    delete server;
}

void* CKTComm::GetInstanceHandle() { return Live(); }

void CKTComm::BeginConnectUse(void* server)
{
    std::lock_guard<std::mutex> lock(g_deferLock);
    g_deferred = static_cast<CKTServer*>(server);
}

void CKTComm::EndConnectUse(void* server)
{
    CKTServer* orphan = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_deferLock);
        if (g_deferred == server)
            g_deferred = nullptr;
        if (g_orphan == server) {
            orphan = g_orphan;
            g_orphan = nullptr;
        }
    }
    delete orphan;
}

int CKTComm::Connected()
{
    CKTServer* server = Live();
    return server ? server->IsConnected() : 0;
}

void CKTComm::Disconnect()
{
    CKTServer* server = Live();
    if (server && server->GetConnection())
        server->GetConnection()->Close();
}

void CKTComm::CancelConnect()
{
    // The server the connect thread works in, released or not; held so that the thread
    // cannot delete it meanwhile.
    std::lock_guard<std::mutex> lock(g_deferLock);
    CKTServer* server = g_deferred ? g_deferred : Live();
    if (!server || !server->GetConnection())
        return;
    CQuixConnection* c = server->GetConnection();
    c->Cancel();
    // A close alone does not wake a thread polling the socket; a shutdown does.
    int s = c->GetSocket();
    if (s >= 0)
        shutdown(s, SHUT_RDWR);
    c->Close();
}

int CKTComm::CreateLocalConnectionToIP(uint32_t address, uint16_t port, int timeoutMs, std::string* reason)
{
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    CKTServer* server = Live();
    if (!server) {
        if (reason)
            *reason = "no link";
        return 0;
    }
    // A local link logs in with the empty password.
    server->SetClientType(ClientType::Viewer);
    server->ClearCredentials();
    const LinkResult result = server->Connect(to, nullptr, timeoutMs);
    if (reason && result != LinkResult::Up)
        *reason = LinkFailureText(server, result);
    return result == LinkResult::Up;
}

int CKTComm::CreateRemoteConnection(CStatusTarget* target, const char* name, const CCredentials& credentials)
{
    CKTServer* server = Live();
    if (!server)
        return 0;
    server->SetClientType(ClientType::Viewer);
    server->SetCredentials(credentials);
    CNSConnectionListener listener(target);
    return server->ConnectRemote(CKTString(name ? name : ""), &listener) == LinkResult::Up;
}

int CKTComm::SetConnection(CStatusTarget* target, CPreparedConnection* prepared, const CCredentials& credentials)
{
    CNSConnectionListener listener(target);
    CQuixConnection* connection = prepared ? prepared->connection : nullptr;
    CKTServer* server = Live();
    if (!server)
        return 0;
    server->SetClientType(ClientType::Viewer);
    server->SetCredentials(credentials);
    return server->AdoptConnection(connection, &listener) == LinkResult::Up;
}

int CKTComm::RestartConnection()
{
    CKTServer* server = Live();
    if (!server)
        return 0;
    // The link keeps a system name only for the self-reconnecting client types, so a
    // client of type 0 never has one to search the LAN for.
    return server->Reconnect(500) == LinkResult::Up;
}
