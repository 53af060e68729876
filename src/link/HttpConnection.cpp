/*
 * Carries bytes over one TCP socket that it owns, where Close resets the descriptor to -1 so that
 * later calls fail cleanly and a second Close does nothing.
 */
#include "link/HttpConnection.h"

#include "foundation/Sockets.h"

#include <sys/socket.h>

CHTTPConnectionTCP::~CHTTPConnectionTCP()
{
    Close();
}

void CHTTPConnectionTCP::Close()
{
    if (m_socket >= 0) {
        CloseSocket(m_socket);
        m_socket = -1;
    }
}

int CHTTPConnectionTCP::Send(const void* data, int length)
{
    if (m_socket < 0 || length < 0 || (!data && length > 0))
        return 0;
    if (length == 0)
        return 1;
    return SendNoSignal(m_socket, data, (unsigned long)length) == length ? 1 : 0;
}

int CHTTPConnectionTCP::Receive(void* buffer, int size, int ms)
{
    if (m_socket < 0 || !buffer || size <= 0)
        return -2;
    // A negative ms becomes a wait of 0; cast directly, it would turn into a huge one.
    if (!WaitReadable(m_socket, ms < 0 ? 0u : unsigned(ms)))
        return -1;
    ssize_t n = recv(m_socket, buffer, size_t(size), 0);
    return n < 0 ? -2 : int(n);
}
