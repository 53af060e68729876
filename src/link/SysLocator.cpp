/*
 * Broadcasts a small query over UDP and reads back fixed-size replies, without a thread of its
 * own: queries go out only while a caller asks for a reply. Both reply readers go through one
 * receive step, which sends when due, waits, and takes at most one datagram. They share the socket
 * and the send timer, so a query sent for one kind of reply also delays the query for the other.
 */
#include "link/SysLocator.h"

#include "foundation/ByteOrder.h"
#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "foundation/Sockets.h"
#include "link/LinkMessageIds.h"

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>

CSysLocator::CSysLocator(int intervalMs)
    : m_socket(-1), m_lastSend(ClockNowMs()), m_sendError(0), m_sendDue(1), m_intervalMs(intervalMs)
{
    memset(&m_dest, 0, sizeof(m_dest));
    m_dest.sin_family = AF_INET;
    m_dest.sin_port = htons(kQueryPort);
    m_dest.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    OpenSocket();
}

CSysLocator::~CSysLocator()
{
    if (m_socket >= 0)
        CloseSocket(m_socket);
}

void CSysLocator::OpenSocket()
{
    if (m_socket >= 0)
        CloseSocket(m_socket);
    // Assigned straight after the close, so a failure leaves -1 here and not a stale descriptor.
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_socket < 0) {
        LogMessage("CSysLocator: no socket");
        return;
    }
    int on = 1;
    // Without this option the system refuses sends to a broadcast address. The socket is kept on
    // failure, as a destination set later may be an ordinary address.
    if (setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0)
        LogMessage("CSysLocator: broadcast refused");
}

int CSysLocator::SendQuery(int code)
{
    // Stamped before the socket check, so failed sends are also spaced by the interval.
    m_lastSend = ClockNowMs();
    if (m_socket < 0)
        return 0;
    uint8_t query[8] = {};
    uint32_t c = static_cast<uint32_t>(code);
    // The code goes out low byte first, so 1 becomes 01 00 00 00, followed by four zero bytes.
    query[0] = c & 0xff;
    query[1] = (c >> 8) & 0xff;
    query[2] = (c >> 16) & 0xff;
    query[3] = (c >> 24) & 0xff;
    ssize_t sent = sendto(m_socket, query, sizeof(query), 0, reinterpret_cast<const sockaddr*>(&m_dest),
                          sizeof(m_dest));
    return sent == static_cast<ssize_t>(sizeof(query));
}

int CSysLocator::Receive(void* out, int size, int waitMs, int code)
{
    memset(out, 0, static_cast<size_t>(size));
    if (m_sendDue || ClockNowMs() - m_lastSend > static_cast<uint32_t>(m_intervalMs)) {
        m_sendDue = 0;
        if (m_sendError || m_socket < 0)
            OpenSocket(); // a network that came up later is found on a fresh socket
        m_sendError = 0;
        if (!SendQuery(code))
            m_sendError = 1;
    }
    if (!WaitReadable(m_socket, waitMs < 0 ? 0u : static_cast<unsigned>(waitMs)))
        return 0;
    uint8_t buffer[4096];
    ssize_t got = recv(m_socket, buffer, sizeof(buffer), 0);
    // Also covers a receive error, where got is -1. A 180-byte info record arriving while a
    // 40-byte reply is wanted is lost here.
    if (got != size)
        return 0; // another size: consumed and dropped
    memcpy(out, buffer, static_cast<size_t>(size));
    return 1;
}

int CSysLocator::GetNextReply(SysLocatorReply* out, int waitMs)
{
    if (!out)
        return 0;
    if (!Receive(out, sizeof(*out), waitMs, kQueryCode))
        return 0;
    // On a wrong code the result is 0, but out still holds the received bytes.
    return out->code == kReplyCode;
}

int CSysLocator::GetSystemInfo(SysInfoRecord* out, int waitMs)
{
    if (!out)
        return 0;
    if (!Receive(out, sizeof(*out), waitMs, LinkMsg::kLocatorInfoQuery))
        return 0;
    int32_t code = int32_t(GetLE32(out->bytes));
    return code == LinkMsg::kLocatorInfoReply;
}
