/*
 * Waits on descriptors with poll and reduces the outcome to 1 or 0, so a timeout, a poll failure
 * and a negative descriptor look alike to the caller.
 */
#include <cerrno>
// Socket waits used inside the link until the foundation's helpers are in place.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

inline int WaitFdEvent(int fd, short events, unsigned ms)
{
    if (fd < 0)
        return 0;
    pollfd p{fd, events, 0};
    int rc;
    do {
        // Clamped because a negative timeout makes poll wait forever. A signal restarts the full
        // wait, so the total can exceed ms.
        rc = poll(&p, 1, static_cast<int>(ms > 0x7fffffffu ? 0x7fffffffu : ms));
    } while (rc < 0 && errno == EINTR);
    // Errors and hang-ups count as ready, so the caller's next read or write meets them.
    return rc > 0 && (p.revents & (events | POLLERR | POLLHUP)) ? 1 : 0;
}
inline int WaitFdReadable(int fd, unsigned ms) { return WaitFdEvent(fd, POLLIN, ms); }
inline int WaitFdWritable(int fd, unsigned ms) { return WaitFdEvent(fd, POLLOUT, ms); }
inline int SetFdNonBlocking(int fd, int on)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return 0;
    return fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) == 0;
}
inline int CloseSocketFd(int fd)
{
    shutdown(fd, SHUT_RD);
    return close(fd);
}
