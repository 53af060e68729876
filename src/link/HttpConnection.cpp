#include "link/HttpConnection.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

CHTTPConnectionTCP::~CHTTPConnectionTCP()
{
    Close();
}

void CHTTPConnectionTCP::Close()
{
    if (m_socket >= 0) {
        shutdown(m_socket, SHUT_RD);
        close(m_socket);
        m_socket = -1;
    }
}

int CHTTPConnectionTCP::Send(const void* data, int length)
{
    if (m_socket < 0 || length < 0 || (!data && length > 0))
        return 0;
    if (length == 0)
        return 1;
    ssize_t n = send(m_socket, data, size_t(length), MSG_NOSIGNAL);
    return n == length ? 1 : 0;
}

int CHTTPConnectionTCP::Receive(void* buffer, int size, int ms)
{
    if (m_socket < 0 || !buffer || size <= 0)
        return -2;
    pollfd p{m_socket, POLLIN, 0};
    int r = poll(&p, 1, ms < 0 ? 0 : ms);
    if (r == 0 || (r < 0 && errno == EINTR))
        return -1;
    if (r < 0)
        return -2;
    ssize_t n = recv(m_socket, buffer, size_t(size), 0);
    return n < 0 ? -2 : int(n);
}
