// Finds controllers on the local network: broadcasts a small query at a fixed interval and
// hands back the replies one per call.
#pragma once

#include <cstdint>
#include <netinet/in.h>

struct SysLocatorReply {
    int32_t code;     // 2
    uint32_t address; // IPv4, network order
    uint16_t port;    // host order
    uint8_t type;
    uint8_t subtype;
    char name[28];    // zero-padded; read up to the first zero and never past the 28th byte
};
static_assert(sizeof(SysLocatorReply) == 40, "SysLocatorReply layout");

struct SysInfoRecord {
    uint8_t bytes[180];
};

class CSysLocator {
public:
    enum { kQueryPort = 444, kQueryCode = 1, kReplyCode = 2 };

    explicit CSysLocator(int intervalMs);
    virtual ~CSysLocator();

    CSysLocator(const CSysLocator&) = delete;
    CSysLocator& operator=(const CSysLocator&) = delete;

    // 1 when a valid reply was received into out; sends the query first when it is due.
    int GetNextReply(SysLocatorReply* out, int waitMs);
    int GetSystemInfo(SysInfoRecord* out, int waitMs);
    int GetSendError() const { return m_sendError; }
    int SendQuery(int code);

    // Where queries go: 255.255.255.255 port 444 unless set otherwise.
    void SetDestination(const sockaddr_in& to) { m_dest = to; }
    int GetSocket() const { return m_socket; }

protected:
    void OpenSocket();
    int Receive(void* out, int size, int waitMs, int code);

    int m_socket;
    uint32_t m_lastSend;
    int m_sendError;
    int m_sendDue;
    int m_intervalMs;
    sockaddr_in m_dest;
};
