// Socket addresses as they travel inside connect-server and controller datagrams: the BSD
// layout (byte 0 length, byte 1 family, port in network order, then the address), family 2
// for IPv4 and 30 for IPv6. Linux has no length byte and AF_INET6 is 10 there, so every
// address crossing the wire is converted field by field, never copied whole.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

struct AddressRecord;

enum {
    kBsdFamilyIPv4 = 2,
    kBsdFamilyIPv6 = 30,
    kBsdIPv4Length = 16, // length, family, port, address, 8 zero bytes
    kBsdIPv6Length = 28, // length, family, port, flow info, address, scope id
};

// 16-byte BSD IPv4 address -> sockaddr_in; false when the family byte is not 2.
bool BsdToSockAddrIPv4(const uint8_t bsd[16], sockaddr_in& out);
// sockaddr_in -> 16-byte BSD IPv4 address (length byte 16, zero padding).
void SockAddrIPv4ToBsd(const sockaddr_in& in, uint8_t bsd[16]);

// BSD bytes (IPv4 or IPv6, at most `size` bytes available) -> a Linux socket address.
// False for any other family or when the bytes are too short for the family.
bool BsdToSockAddr(const uint8_t* bsd, int size, sockaddr_storage& out, socklen_t& outLength);
// Linux AF_INET / AF_INET6 address -> BSD bytes; the number of bytes written (16 or 28), 0 when
// the family is another or `size` is too small.
int SockAddrToBsd(const sockaddr* sa, socklen_t length, uint8_t* bsd, int size);

// An address record (BSD bytes, length, wire family) -> Linux address; false when unresolved
// or malformed.
bool AddressRecordToSockAddr(const AddressRecord& rec, sockaddr_storage& out, socklen_t& outLength);
// Fills the record from a Linux address; false (record cleared) for another family.
bool SetAddressRecord(AddressRecord& rec, const sockaddr* sa, socklen_t length);

// Same family, address and port.
bool SameSockAddr(const sockaddr* a, socklen_t aLength, const sockaddr* b, socklen_t bLength);
// Reads one waiting datagram (without blocking) and keeps it only when it comes from `peer`:
// its length, 0 for an empty one, -1 on a receive error, -2 when nothing was kept (another
// sender's datagram, dropped with a trace line, or none waiting).
int ReceiveFromPeer(int sock, uint8_t* buf, int size, const sockaddr* peer, socklen_t peerLength);
