/*
 * Converts socket addresses between the BSD wire layout and the Linux structures, and uses the
 * Linux form to accept datagrams from one peer only. Ports and addresses are in network order on
 * both sides, so they are copied as bytes and never swapped. The address record functions wrap
 * BsdToSockAddr and SockAddrToBsd and add checks on the record's own length and family. No state
 * is kept between calls.
 */
#include "link/BsdSockAddr.h"

#include <errno.h>

#include <cstring>

#include "foundation/Debug.h"

#include "link/ServerPool.h"

bool BsdToSockAddrIPv4(const uint8_t bsd[16], sockaddr_in& out)
{
    memset(&out, 0, sizeof(out));
    // The family byte alone decides here; the length byte is not consulted.
    if (bsd[1] != kBsdFamilyIPv4)
        return false;
    out.sin_family = AF_INET;
    memcpy(&out.sin_port, bsd + 2, 2);      // both in network order
    memcpy(&out.sin_addr.s_addr, bsd + 4, 4);
    return true;
}

void SockAddrIPv4ToBsd(const sockaddr_in& in, uint8_t bsd[16])
{
    memset(bsd, 0, 16);
    bsd[0] = kBsdIPv4Length;
    bsd[1] = kBsdFamilyIPv4;
    memcpy(bsd + 2, &in.sin_port, 2);
    memcpy(bsd + 4, &in.sin_addr.s_addr, 4);
}

bool BsdToSockAddr(const uint8_t* bsd, int size, sockaddr_storage& out, socklen_t& outLength)
{
    memset(&out, 0, sizeof(out));
    outLength = 0;
    // The family sits in byte 1, so two bytes must be there before it is read.
    if (!bsd || size < 2)
        return false;
    // Eight bytes reach the end of the IPv4 address; the padding after them carries nothing, so a
    // shortened form is accepted.
    if (bsd[1] == kBsdFamilyIPv4 && size >= 8) {
        sockaddr_in& a = reinterpret_cast<sockaddr_in&>(out);
        a.sin_family = AF_INET;
        memcpy(&a.sin_port, bsd + 2, 2);
        memcpy(&a.sin_addr.s_addr, bsd + 4, 4);
        outLength = sizeof(sockaddr_in);
        return true;
    }
    // The IPv6 address ends at byte 24 (8 + 16). The scope id after it is optional: with 24 to 27
    // bytes it keeps the zero from the memset.
    if (bsd[1] == kBsdFamilyIPv6 && size >= 24) {
        sockaddr_in6& a = reinterpret_cast<sockaddr_in6&>(out);
        a.sin6_family = AF_INET6;
        memcpy(&a.sin6_port, bsd + 2, 2);
        memcpy(&a.sin6_flowinfo, bsd + 4, 4);
        memcpy(&a.sin6_addr, bsd + 8, 16);
        if (size >= kBsdIPv6Length)
            memcpy(&a.sin6_scope_id, bsd + 24, 4);
        outLength = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

int SockAddrToBsd(const sockaddr* sa, socklen_t length, uint8_t* bsd, int size)
{
    if (!sa || !bsd)
        return 0;
    // The size is checked against the full 16 bytes because the padding is written too.
    if (sa->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in)) && size >= kBsdIPv4Length) {
        SockAddrIPv4ToBsd(*reinterpret_cast<const sockaddr_in*>(sa), bsd);
        return kBsdIPv4Length;
    }
    if (sa->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6)) && size >= kBsdIPv6Length) {
        const sockaddr_in6& a = *reinterpret_cast<const sockaddr_in6*>(sa);
        memset(bsd, 0, kBsdIPv6Length);
        bsd[0] = kBsdIPv6Length;
        bsd[1] = kBsdFamilyIPv6;
        memcpy(bsd + 2, &a.sin6_port, 2);
        memcpy(bsd + 4, &a.sin6_flowinfo, 4);
        memcpy(bsd + 8, &a.sin6_addr, 16);
        memcpy(bsd + 24, &a.sin6_scope_id, 4);
        return kBsdIPv6Length;
    }
    return 0;
}

bool AddressRecordToSockAddr(const AddressRecord& rec, sockaddr_storage& out, socklen_t& outLength)
{
    int length = rec.length;
    // The length is part of the record's data, so it is bounded by the array before any byte is
    // read through it.
    if (length <= 0 || length > int(sizeof(rec.addr))) {
        memset(&out, 0, sizeof(out));
        outLength = 0;
        return false;
    }
    if (rec.family != kBsdFamilyIPv4 && rec.family != kBsdFamilyIPv6) {
        memset(&out, 0, sizeof(out));
        outLength = 0;
        return false;
    }
    // The family is held twice, in the record and in its address bytes, and both must agree. On a
    // mismatch out is already filled, so the result has to be checked.
    return BsdToSockAddr(rec.addr, length, out, outLength) && rec.addr[1] == rec.family;
}

bool SetAddressRecord(AddressRecord& rec, const sockaddr* sa, socklen_t length)
{
    memset(&rec, 0, sizeof(rec));
    int n = SockAddrToBsd(sa, length, rec.addr, int(sizeof(rec.addr)));
    if (n == 0)
        return false;
    rec.length = n;
    rec.family = rec.addr[1];
    return true;
}

bool SameSockAddr(const sockaddr* a, socklen_t aLength, const sockaddr* b, socklen_t bLength)
{
    if (!a || !b || a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET && aLength >= socklen_t(sizeof(sockaddr_in)) && bLength >= socklen_t(sizeof(sockaddr_in))) {
        const sockaddr_in* x = reinterpret_cast<const sockaddr_in*>(a);
        const sockaddr_in* y = reinterpret_cast<const sockaddr_in*>(b);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6 && aLength >= socklen_t(sizeof(sockaddr_in6)) &&
        bLength >= socklen_t(sizeof(sockaddr_in6))) {
        const sockaddr_in6* x = reinterpret_cast<const sockaddr_in6*>(a);
        const sockaddr_in6* y = reinterpret_cast<const sockaddr_in6*>(b);
        // Flow info and scope id are left out of the comparison, so they may differ for the same
        // peer.
        return x->sin6_port == y->sin6_port && memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
    }
    return false;
}

int ReceiveFromPeer(int sock, uint8_t* buf, int size, const sockaddr* peer, socklen_t peerLength)
{
    sockaddr_storage from{};
    socklen_t fl = sizeof(from);
    ssize_t n = recvfrom(sock, buf, size_t(size), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    // An interrupted call counts as nothing waiting, so the caller simply tries again later; other
    // errors give -1.
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -2 : -1;
    // The datagram has been taken from the socket by now, so a foreign one is gone for good. Its
    // bytes are still in buf, which holds nothing meaningful after -2.
    if (!SameSockAddr(reinterpret_cast<const sockaddr*>(&from), fl, peer, peerLength)) {
        LogDebug("Datagram of %d bytes from another sender dropped", int(n));
        return -2;
    }
    return int(n);
}
