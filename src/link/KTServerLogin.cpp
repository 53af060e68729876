// Login over the current link, the operations that open a link, and automatic reconnection.
#include "link/KTServer.h"

#include "foundation/Debug.h"
#include "foundation/KTCode.h"
#include "foundation/KTString.h"
#include "foundation/KTTime.h"
#include "link/KTMSG.h"
#include "link/LinkMessageIds.h"
#include "link/KTQuery.h"
#include "link/QuixConnection.h"
#include "link/SysLocator.h"
#include "foundation/Sockets.h"

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>

namespace {

const int kLoginVersion = 1493;
const char kProductName[] = "Vir Evoduz";
const char kProductVersion[] = "8.3 Build 945.123 Rel";

void Wipe(void* p, size_t n)
{
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--)
        *v++ = 0;
}

// Clears a string's text before it is released (it may hold a password).
void WipeString(CKTString& s)
{
    if (s.UsesSharedEmpty() || !s.GetData() || s.GetSize() <= 0)
        return;
    Wipe(const_cast<void*>(s.GetData()), static_cast<size_t>(s.GetSize()));
}

void Report(CConnectionListener* listener, const char* text)
{
    if (listener)
        listener->OnStatus(text);
}

// The 16 response bytes: the challenge's first block under a key made of the password.
// 0 when the password cannot form a key (longer than 32 bytes, or not 8-bit text).
int MakeResponse(const CKTString& passwordIn, const CKTString& challengeIn, uint8_t response[16])
{
    CKTString password(passwordIn);
    CKTString challenge(challengeIn);
    int ok = 0;
    int keyLength = 0, blockLength = 0;
    uint8_t* key = nullptr;
    uint8_t* block = nullptr;
    if (password.ToNarrow() && challenge.ToNarrow()) {
        key = CKTCode::PadToBlock(password, &keyLength, 0);
        block = CKTCode::PadToBlock(challenge, &blockLength, 0);
    }
    if (key && block && (keyLength == 16 || keyLength == 32) && blockLength >= 16) {
        static const uint8_t kChain[16] = {};
        CKTCode code;
        if (code.MakeKey(key, kChain, keyLength, 16) && code.EncryptBlock(block, response))
            ok = 1;
    }
    if (key) {
        Wipe(key, static_cast<size_t>(keyLength));
        delete[] key;
    }
    if (block) {
        Wipe(block, static_cast<size_t>(blockLength));
        delete[] block;
    }
    WipeString(password);
    return ok;
}

} // namespace

int CKTServer::Login(CConnectionListener* listener)
{
    Report(listener, "Get Challenge");
    CKTQuery challengeQuery;
    challengeQuery.SetTimeout(m_challengeTimeoutMs);
    CKTMSG request(0, LinkMsg::kChallengeRequest, 0);
    CKTMSG* reply = nullptr;
    if (!challengeQuery.Query(&reply, &request) || !reply) {
        Report(listener, "No Response From Server");
        return 0;
    }
    CKTString challenge;
    if (!reply->ReadString(challenge))
        LogMessage("Login: challenge reply without a text, empty challenge used");
    Report(listener, "Challenge OK");

    uint8_t response[16];
    if (!MakeResponse(m_password, challenge, response)) {
        // Never send bytes that no key made: refuse here as the controller would.
        LogMessage("Login: password cannot form a key, login refused locally");
        Wipe(response, sizeof(response));
        Report(listener, "Password Rejected");
        return 0;
    }
    int code = ClientCodeForType(m_clientType);
    if (code < 0) {
        Wipe(response, sizeof(response));
        return 0;
    }

    CKTMSG login(0, LinkMsg::kLoginResponse, 256);
    login.AddInt32(kLoginVersion);
    login.AddInt32(code);
    CKTString product;
    product.Format("%s %s", kProductName, kProductVersion);
    login.AddString(product);
    login.AddInt32(16);
    login.AddBytes(response, 16);
    Wipe(response, sizeof(response));
    login.AddInt32(GetLoginValue());
    CKTString uuid(m_uuid), uuid2(m_uuid2), os(m_osVersion), machine(m_machineName);
    uuid.ToNarrow();
    uuid2.ToNarrow();
    os.ToNarrow();
    machine.ToWide();
    login.AddString(uuid);
    login.AddString(uuid2);
    login.AddString(os);
    login.AddString(machine);

    CKTQuery loginQuery;
    loginQuery.SetTimeout(m_loginTimeoutMs);
    reply = nullptr;
    int accepted = loginQuery.Query(&reply, &login) && reply && reply->GetMsgId() == LinkMsg::kLoginAccepted;
    // The message held the response: clear it before it is freed.
    if (login.GetPayload() && login.GetLength() > 0)
        Wipe(login.GetPayload(), login.GetLength());
    if (!accepted) {
        Report(listener, "Password Rejected");
        return 0;
    }
    Report(listener, "Login OK");
    CKTMSG version(0, LinkMsg::kVersionRequest, 0);
    Send(&version);
    return 1;
}

int CKTServer::Connect(const sockaddr_in& address, CConnectionListener* listener, int timeoutMs)
{
    if (!m_pConnection)
        return 0;
    m_pConnection->Close();
    EmptyReceiveBuffer();
    if (m_pConnection->ConnectDirect(address, timeoutMs) != kConnectOK)
        return 0;
    StampLinkTimes();
    if (!Login(listener)) {
        m_pConnection->Close();
        return 0;
    }
    m_savedAddress = address;
    return 1;
}

int CKTServer::ConnectRemote(const CKTString& systemName, CConnectionListener* listener)
{
    if (!m_pConnection)
        return 0;
    memset(&m_savedAddress, 0, sizeof(m_savedAddress));
    EmptyReceiveBuffer();
    CKTString name(systemName);
    name.ToNarrow();
    if (!m_pConnection->Connect(listener, name.GetNarrow()))
        return 0;
    StampLinkTimes();
    if (!Login(listener)) {
        m_pConnection->Close();
        return 0;
    }
    return 1;
}

int CKTServer::AdoptConnection(CQuixConnection* connection, CConnectionListener* listener)
{
    if (!connection)
        return 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_recvLock);
        if (connection != m_pConnection) {
            delete m_pConnection;
            m_pConnection = connection;
        }
        EmptyReceiveBuffer();
        StampLinkTimes();
    }
    if (!Login(listener)) {
        m_pConnection->Close();
        return 0;
    }
    return 1;
}

int CKTServer::Reconnect(int timeoutMs)
{
    if (m_savedAddress.sin_family == 0 && m_savedAddress.sin_addr.s_addr == 0 && m_savedAddress.sin_port == 0)
        return 0;
    sockaddr_in address = m_savedAddress;
    return Connect(address, nullptr, timeoutMs);
}

int CKTServer::ConnectLoopback(int port)
{
    memset(&m_savedAddress, 0, sizeof(m_savedAddress));
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        CloseSocket(s);
        return 0;
    }
    return AdoptSocket(s);
}

int CKTServer::AdoptSocket(int socket)
{
    memset(&m_savedAddress, 0, sizeof(m_savedAddress));
    if (!m_pConnection)
        return 0;
    EmptyReceiveBuffer();
    StampLinkTimes();
    return m_pConnection->AdoptSocket(socket) == 0;
}

void CKTServer::AutoReconnect()
{
    if (m_clientType == 10 || m_loopback == 1) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kLoopbackPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!Connect(a, nullptr, 0))
            SleepMs(250);
        return;
    }
    if (!m_pLocator)
        m_pLocator = new CSysLocator(300);
    CKTString wanted(m_systemName);
    wanted.ToNarrow();
    const char* name = wanted.GetNarrow();
    for (int i = 0; i < 100; i++) {
        SysLocatorReply reply;
        if (!m_pLocator->GetNextReply(&reply, 50))
            return;
        char replyName[29];
        memcpy(replyName, reply.name, 28);
        replyName[28] = 0;
        bool match;
        if (!name || !name[0])
            match = (reply.type < 2 || reply.type > 5) && (reply.subtype & 0x70) == 0;
        else
            match = strcmp(name, replyName) == 0;
        if (!match)
            continue;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = reply.address;
        a.sin_port = htons(reply.port);
        if (Connect(a, nullptr, 0)) {
            delete m_pLocator;
            m_pLocator = nullptr;
            return;
        }
    }
}
