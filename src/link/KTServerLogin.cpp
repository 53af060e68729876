// Login over the current link, the operations that open a link, and automatic reconnection.
#include "link/KTServer.h"

#include "foundation/Credentials.h"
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

// A null listener is allowed; Reconnect and AutoReconnect connect without one.
void Report(CConnectionListener* listener, const char* text)
{
    if (listener)
        listener->OnStatus(text);
}

// Keys are the password's bytes padded with zeros: 16 bytes (AES-128) up to 16 bytes of
// password, 32 (AES-256) up to 32; a longer password forms no key.
constexpr size_t kMaxKeyBytes = 32;

// The 16 response bytes: the challenge's first block under a key made of the password.
// False when the password cannot form a key, or the challenge has no 8-bit form.
bool MakeResponse(const CSecret& password, const CKTString& challengeIn, uint8_t response[16])
{
    // A 20-byte password gives a 32-byte key whose last 12 bytes are zero. From 33 bytes on the
    // function stops here and Login returns KeyRefused.
    if (password.size() > kMaxKeyBytes)
        return false;
    // PadToBlock gets a copy, so the caller's challenge stays as it was. The block it returns is
    // owned here and freed with delete[] below.
    CKTString challenge(challengeIn);
    int blockLength = 0;
    uint8_t* block = CKTCode::PadToBlock(challenge, &blockLength, 0);
    if (!block)
        return false;
    uint8_t key[kMaxKeyBytes] = {};
    CopySecretBytes(key, password.c_str(), password.size());
    const int keyLength = password.size() <= 16 ? 16 : 32;
    bool ok = false;
    // Only the first 16 bytes are encrypted, however long the padded challenge is. A shorter block
    // leaves ok false, and the response must then not be used.
    if (blockLength >= 16) {
        static const uint8_t kChain[16] = {};
        CKTCode code;  // wipes its key schedule when it goes
        ok = code.MakeKey(key, kChain, keyLength, 16) && code.EncryptBlock(block, response);
    }
    // Reached on success and on failure alike, so neither the key nor the padded challenge
    // outlives the call.
    WipeBytes(key, sizeof key);
    WipeBytes(block, static_cast<size_t>(blockLength));
    delete[] block;
    return ok;
}

} // namespace

// Runs two exchanges in order: the challenge request, whose reply text is encrypted under the
// password, then the login message carrying the result. Every exit after MakeResponse wipes the
// response first. A failure leaves the link open; closing it is the job of LoginOrClose.
LoginResult CKTServer::Login(CConnectionListener* listener)
{
    Report(listener, "Get Challenge");
    CKTQuery challengeQuery;
    challengeQuery.SetTimeout(m_challengeTimeoutMs);
    CKTMSG request(0, LinkMsg::kChallengeRequest, 0);
    CKTMSG* reply = nullptr;
    if (!challengeQuery.Query(&reply, &request) || !reply) {
        Report(listener, "No Response From Server");
        return LoginResult::NoChallenge;
    }
    CKTString challenge;
    if (!reply->ReadString(challenge))
        LogMessage("Login: challenge reply without a text, empty challenge used");
    Report(listener, "Challenge OK");

    uint8_t response[16];
    if (!MakeResponse(m_credentials.password, challenge, response)) {
        // Never send bytes that no key made: refuse here as the controller would.
        LogMessage("Login: password cannot form a key, login refused locally");
        WipeBytes(response, sizeof(response));
        Report(listener, "Password Rejected");
        return LoginResult::KeyRefused;
    }
    // A negative code means the client type has none. The check comes before the login message is
    // built, so only the challenge request has gone out by then.
    int code = ClientCodeForType(m_clientType);
    if (code < 0) {
        WipeBytes(response, sizeof(response));
        return LoginResult::UnknownClient;
    }

    CKTMSG login(0, LinkMsg::kLoginResponse, 256);
    login.AddInt32(kLoginVersion);
    login.AddInt32(code);
    CKTString product;
    product.Format("%s %s", kProductName, kProductVersion);
    login.AddString(product);
    // The response travels as a length followed by its bytes, so this number must match the count
    // given to AddBytes.
    login.AddInt32(16);
    login.AddBytes(response, 16);
    WipeBytes(response, sizeof(response));
    login.AddInt32(GetLoginValue());
    // The conversions work in place, so they run on copies and the members keep their form. The
    // first three texts go out narrow, the machine name wide.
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
    // Cleared because it still points at the challenge reply: a query that fails without storing a
    // reply must not leave the old one to be tested.
    reply = nullptr;
    int accepted = loginQuery.Query(&reply, &login) && reply && reply->GetMsgId() == LinkMsg::kLoginAccepted;
    // The message held the response: clear it before it is freed.
    if (login.GetPayload() && login.GetLength() > 0)
        WipeBytes(login.GetPayload(), static_cast<size_t>(login.GetLength()));
    if (!accepted) {
        Report(listener, "Password Rejected");
        return LoginResult::Rejected;
    }
    Report(listener, "Login OK");
    CKTMSG version(0, LinkMsg::kVersionRequest, 0);
    Send(&version);
    return LoginResult::Accepted;
}

// The login over a link just opened; a failed one closes the link again.
LinkResult CKTServer::LoginOrClose(CConnectionListener* listener)
{
    const LoginResult login = Login(listener);
    // Stored on failure too, so the exact reason stays available after the returned LinkResult has
    // reduced it to LoginFailed.
    m_lastLogin.store(login);
    if (login != LoginResult::Accepted) {
        m_pConnection->Close();
        return LinkResult::LoginFailed;
    }
    return LinkResult::Up;
}

LinkResult CKTServer::Connect(const sockaddr_in& address, CConnectionListener* listener, int timeoutMs)
{
    if (!m_pConnection)
        return LinkResult::NoConnection;
    // The old link is closed and its received bytes are dropped before the new one opens;
    // leftovers would otherwise be read as the start of the new stream.
    m_pConnection->Close();
    EmptyReceiveBuffer();
    if (m_pConnection->ConnectDirect(address, timeoutMs) != kConnectOK)
        return LinkResult::NoConnection;
    StampLinkTimes();
    LinkResult r = LoginOrClose(listener);
    // Saved only after an accepted login, so a failed try keeps the earlier address for Reconnect.
    if (r == LinkResult::Up)
        m_savedAddress = address;
    return r;
}

LinkResult CKTServer::ConnectRemote(const CKTString& systemName, CConnectionListener* listener)
{
    if (!m_pConnection)
        return LinkResult::NoConnection;
    // A link opened by system name has no address to return to. Zeroing the saved one makes
    // Reconnect refuse, even if this attempt fails.
    memset(&m_savedAddress, 0, sizeof(m_savedAddress));
    EmptyReceiveBuffer();
    CKTString name(systemName);
    name.ToNarrow();
    if (!m_pConnection->Connect(listener, name.GetNarrow()))
        return LinkResult::NoConnection;
    StampLinkTimes();
    return LoginOrClose(listener);
}

// Takes ownership of the connection: the one held before is deleted, unless the same pointer is
// handed in again. Login runs after the lock is released, so its waits for replies do not hold
// m_recvLock.
LinkResult CKTServer::AdoptConnection(CQuixConnection* connection, CConnectionListener* listener)
{
    if (!connection)
        return LinkResult::NoConnection;
    {
        std::lock_guard<std::recursive_mutex> lock(m_recvLock);
        if (connection != m_pConnection) {
            delete m_pConnection;
            m_pConnection = connection;
        }
        EmptyReceiveBuffer();
        StampLinkTimes();
    }
    return LoginOrClose(listener);
}

LinkResult CKTServer::Reconnect(int timeoutMs)
{
    // Family, address and port all zero is the mark for "no address saved", set by the memset
    // calls in the other openers.
    if (m_savedAddress.sin_family == 0 && m_savedAddress.sin_addr.s_addr == 0 && m_savedAddress.sin_port == 0)
        return LinkResult::NoConnection;
    sockaddr_in address = m_savedAddress;
    return Connect(address, nullptr, timeoutMs);
}

// Opens a TCP socket to this machine and hands it to AdoptSocket. No login is run on this path, so
// Up means only that the socket was adopted.
LinkResult CKTServer::ConnectLoopback(int port)
{
    memset(&m_savedAddress, 0, sizeof(m_savedAddress));
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return LinkResult::NoConnection;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        CloseSocket(s);
        return LinkResult::NoConnection;
    }
    return AdoptSocket(s);
}

LinkResult CKTServer::AdoptSocket(int socket)
{
    memset(&m_savedAddress, 0, sizeof(m_savedAddress));
    if (!m_pConnection)
        return LinkResult::NoConnection;
    EmptyReceiveBuffer();
    StampLinkTimes();
    return m_pConnection->AdoptSocket(socket) == 0 ? LinkResult::Up : LinkResult::NoConnection;
}

// Makes one round of attempts to get the link back and reports nothing; the caller sees the result
// in the state of the link. Loopback clients go straight to the local port, others match the
// locator's replies against the system name.
void CKTServer::AutoReconnect()
{
    if (m_clientType == ClientType::Loopback || m_loopback) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kLoopbackPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The pause keeps a caller that retries at once from spinning while the local port
        // refuses.
        if (Connect(a, nullptr, 0) != LinkResult::Up)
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
        // The name field is 28 bytes and may fill them all, so the copy has one more byte for the
        // terminator that strcmp needs.
        char replyName[29];
        memcpy(replyName, reply.name, 28);
        replyName[28] = 0;
        bool match;
        // With no system name set, a reply is accepted by its kind: type 7 with subtype 0x0f
        // matches, while type 3, or a subtype of 0x10, does not.
        if (!name || !name[0])
            match = (reply.type < 2 || reply.type > 5) && (reply.subtype & 0x70) == 0;
        else
            match = strcmp(name, replyName) == 0;
        if (!match)
            continue;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The address is taken as it stands, already in network order, while the port is in host
        // order and needs htons.
        a.sin_addr.s_addr = reply.address;
        a.sin_port = htons(reply.port);
        // A failed connect moves on to the next reply. Success drops the locator, so the next lost
        // link starts a new one; otherwise it is kept for the next call.
        if (Connect(a, nullptr, 0) == LinkResult::Up) {
            delete m_pLocator;
            m_pLocator = nullptr;
            return;
        }
    }
}
