// Placeholders for the link paths through the connect servers and reliable UDP; they fail
// until those paths are built. This file goes away when they land.
#include "link/QuixConnection.h"
#include "link/ServerPool.h"

int CQuixConnection::Connect(CConnectionListener*, const char*) { return 0; }
int CQuixConnection::ConnectViaServer(int, const char*, CConnectionListener*) { return kConnectInternalError; }
int CQuixConnection::PunchHole(const sockaddr*, int, CConnectionListener*) { return kConnectInternalError; }
int CQuixConnection::ConnectRelay(const sockaddr*, int, int, uint16_t, int32_t, CConnectionListener*)
{
    return kConnectInternalError;
}
int CQuixConnection::ConnectViaDiscovery(CConnectionListener*, const char*) { return kConnectNoServer; }

// Without the reliable-UDP client m_pClient stays null, so these are never reached with a client.
int CQuixConnection::ClientIsUp() { return 0; }
int CQuixConnection::ClientIsAlive() { return 0; }
// Returns at once whatever timeout is passed, so a loop around it gets no pacing from this call.
int CQuixConnection::ClientWaitReadable(int) { return 1; }
int CQuixConnection::ClientSend(const void*, int, int) { return 0; }
int CQuixConnection::ClientReceive(void*, int) { return 0; }
// Drops the pointer without releasing anything, which suits a pointer that stays null.
void CQuixConnection::ClientClose(int) { m_pClient = nullptr; }

int CServerPool::Download(int, const sockaddr*, int, int, CConnectionListener*) { return 0; }
// 0 is the failure value of an exchange; the reply buffer is left untouched.
int ServerExchange(int, const sockaddr*, int, uint8_t, const void*, int, void*, int) { return 0; }
// No datagram is sent; CSTUN_Query stores this 6 as its network state.
int ProbeNetworkState(int, CServerPool&, CConnectionListener*) { return 6; }
// 1 means no such server or a send failure. The result array is not written, so test the return
// value before reading it.
int ProbeServer(int, int, CServerPool&, int, uint8_t*, CConnectionListener*) { return 1; }

// Does no lookup: it succeeds only for a record whose address is already filled, so after
// ClearAddresses each record of the pool fails here.
int CServerPool::Resolve(ServerRecord& record) { return record.address.length != 0; }
// With null from here, CSTUN_Query::Exchange stops before it opens a socket, and Locate and
// QueryRelay return 0.
ServerRecord* CServerPool::ChooseServer(const char*) { return nullptr; }
ServerRecord* CServerPool::ChooseByKey(const uint8_t*) { return nullptr; }
ServerRecord* CServerPool::ChooseInZone(const char*, const char*) { return nullptr; }
const char* SockAddrToText(const sockaddr_in&) { return ""; }
const char* AddressText(const AddressRecord&) { return ""; }
const char* SockAddrToText2(const sockaddr_in&) { return ""; }
const char* AddressText2(const AddressRecord&) { return ""; }
const char* PacketTypeName(int) { return "Unknown"; }
// A tab does not count here, although CServerPool::Load accepts one after a port.
int IsLineSpace(int c) { return c == '\n' || c == '\r' || c == ' '; }
// Hands back the caller's own pointer, so the result lives only as long as text does.
const char* CopyToTextBuffer(const char* text) { return text; }
uint16_t AddressRecordPort(const AddressRecord&) { return 0; }
