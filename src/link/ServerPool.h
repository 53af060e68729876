// The set of connect servers (at most 32), read from "servers.txt", with a built-in default,
// and the address vocabulary shared by the connect-server datagram protocols.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

class CConnectionListener;

// Address families as they travel on the wire (BSD values).
enum { kWireFamilyIPv4 = 2, kWireFamilyIPv6 = 30 };

// A resolved address: a socket address in the BSD wire layout (byte 0 length, byte 1 family,
// port in network order, then the address), its length (0 = not resolved) and its wire family.
struct AddressRecord {
    uint8_t addr[128];
    int32_t length;
    int32_t family;
};
static_assert(sizeof(AddressRecord) == 136, "AddressRecord layout");

struct ServerRecord {
    char host[128]; // host name or dotted quad
    int32_t port;
    char name[64];  // display name
    AddressRecord address; // cache, filled by CServerPool::Resolve
    char zone[32];
};
static_assert(sizeof(ServerRecord) == 364, "ServerRecord layout");

// Host of the built-in connect server of a product (0, or 3 for the second one); a deployment
// setting with no built-in value. The environment variable OVIX_CONNECT_SERVER sets product 0's.
void SetBuiltInServerHost(int productId, const char* host);
const char* GetBuiltInServerHost(int productId);

class CServerPool {
public:
    enum { kMaxServers = 32, kDefaultPort = 8500 };

    CServerPool(const char* path, int productId);
    CServerPool(const ServerRecord& record, int productId);
    virtual ~CServerPool() {}

    int Load();
    int Save();
    void SetDefault();
    void ComputeChecksum();
    void Print();

    int GetCount() const { return m_count; }
    ServerRecord* GetServer(int index);
    uint32_t GetChecksum() const { return m_checksum; }
    int GetProductId() const { return m_productId; }
    const char* GetPath() const { return m_path; }
    int IsZoned() const { return m_zoned; }

    static int Resolve(ServerRecord& record);
    void ClearAddresses();
    ServerRecord* ChooseServer(const char* name);
    ServerRecord* ChooseByKey(const uint8_t key[16]);
    ServerRecord* ChooseInZone(const char* name, const char* zone);

    // Replaces the list by the one the server at `server` reports; 1 when the whole list arrived.
    int Download(int socket, const sockaddr* server, int length, int productId,
                 CConnectionListener* listener);

protected:
    int m_productId;
    char m_path[256];
    uint32_t m_checksum;
    ServerRecord m_records[kMaxServers];
    int m_count;
    int m_zoned;
};

// One request/reply exchange with a connect server: the reply's length, 0 on failure.
int ServerExchange(int socket, const sockaddr* server, int length, uint8_t expectedType,
                   const void* request, int requestLength, void* reply, int replySize);
// Network state 4, 5 or 6 (0 when no socket could be made).
int ProbeNetworkState(int productId, CServerPool& pool, CConnectionListener* listener);
// 0 mapped address obtained, 1 no such server or send failure, 2 no answer, 3 list downloaded.
int ProbeServer(int productId, int socket, CServerPool& pool, int index, uint8_t result[16],
                CConnectionListener* listener);

// Texts in process-wide buffers, valid until the next call of the same family.
const char* SockAddrToText(const sockaddr_in& addr);
const char* AddressText(const AddressRecord& rec);
const char* SockAddrToText2(const sockaddr_in& addr);
const char* AddressText2(const AddressRecord& rec);
const char* PacketTypeName(int type);
int IsLineSpace(int c);
const char* CopyToTextBuffer(const char* text);
uint16_t AddressRecordPort(const AddressRecord& rec);
