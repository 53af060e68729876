#pragma once

// A connect-server query object: probes the network once, then asks the server chosen
// for a system name where the controller is, or for a relay session to it.

#include <cstdint>
#include <memory>
#include <string>

class CServerPool;

class CSTUN_Query {
public:
    enum { kLocateRequest = 149, kLocateFound = 150, kLocateOffline = 151,
           kRelayRequest = 12, kRelayReply = 13, kRelayOffline = 4, kNameField = 64 };

    // Loads the server list like link set-up and runs the NAT probe.
    CSTUN_Query(const char* serverListPath, int productId);
    virtual ~CSTUN_Query();
    CSTUN_Query(const CSTUN_Query&) = delete;
    CSTUN_Query& operator=(const CSTUN_Query&) = delete;

    // 1 when the server knows the system (mapped address and fields kept).
    int Locate(const char* systemName);
    // 1 when the server offers a relay session (session id, port and server address kept).
    int QueryRelay(const wchar_t* systemName);

    int GetNetworkState() const { return m_networkState; }
    const uint8_t* GetMappedAddress() const { return m_mapped; }
    int32_t GetField(int i) const { return i >= 0 && i < 3 ? m_fields[i] : 0; }
    int32_t GetSessionId() const { return m_sessionId; }
    int GetRelayPort() const { return m_relayPort; }
    const char* GetServerName() const { return m_serverName.c_str(); }
    const char* GetServerAddress() const { return m_serverAddress.c_str(); }
    CServerPool& GetPool() { return *m_pool; }

    // 4 "ASYM-NAT", 5 "SYM-NAT", 8 "PORT FORWARD", else "".
    static const char* NatTypeText(int type);
    // "%d.%d.%d" from the top byte, the next byte and the low 16 bits.
    static std::string VersionText(int32_t version);

private:
    // Sends request to the server chosen for name and waits for a reply of typeA (at
    // least minA bytes) or typeB; the reply's length, 0 without an answer.
    int Exchange(const char* name, const uint8_t* request, int requestLength, uint8_t typeA, int minA,
                 uint8_t typeB, uint8_t* reply, int replySize);

    std::unique_ptr<CServerPool> m_pool;
    int m_networkState = 0;
    uint8_t m_mapped[16] = {};
    int32_t m_fields[3] = {};
    int32_t m_sessionId = 0;
    int m_relayPort = 0;
    std::string m_serverName;
    std::string m_serverAddress;
};
