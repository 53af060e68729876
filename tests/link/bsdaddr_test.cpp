/*
 * Checks the conversion between the platform's socket addresses and the BSD layout, in which a
 * length byte and a family byte come first. One test compares the raw IPv4 bytes and converts them
 * back. Another takes an IPv6 address through an AddressRecord, whose length and family fields
 * repeat the first two bytes. The last feeds in records that must be refused.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "link/BsdSockAddr.h"
#include "link/ServerPool.h"

TEST(BsdSockAddr, IPv4WireBytes)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8500);
    inet_pton(AF_INET, "127.1.2.3", &a.sin_addr);
    uint8_t bsd[16];
    SockAddrIPv4ToBsd(a, bsd);
    // Port 8500 is 0x2134 and stands in network order at bytes 2 and 3; the address follows, then
    // eight zero bytes.
    const uint8_t want[16] = {16, 2, 0x21, 0x34, 127, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(bsd, want, 16), 0);
    sockaddr_in back{};
    ASSERT_TRUE(BsdToSockAddrIPv4(bsd, back));
    EXPECT_EQ(back.sin_family, AF_INET);
    EXPECT_EQ(back.sin_port, a.sin_port);
    EXPECT_EQ(back.sin_addr.s_addr, a.sin_addr.s_addr);
    // A length byte of 0 (as some senders write) is accepted; another family is not.
    bsd[0] = 0;
    EXPECT_TRUE(BsdToSockAddrIPv4(bsd, back));
    bsd[1] = AF_INET6;
    EXPECT_FALSE(BsdToSockAddrIPv4(bsd, back));
}

TEST(BsdSockAddr, IPv6FamilyIsTranslated)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;  // 10 on Linux
    a.sin6_port = htons(443);
    inet_pton(AF_INET6, "2001:db8::1", &a.sin6_addr);
    AddressRecord rec;
    ASSERT_TRUE(SetAddressRecord(rec, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    EXPECT_EQ(rec.length, 28);
    // BSD systems of the Darwin family number IPv6 as 30, where Linux has 10, so the number cannot
    // be copied over.
    EXPECT_EQ(rec.family, 30);
    EXPECT_EQ(rec.addr[0], 28);
    EXPECT_EQ(rec.addr[1], 30);
    EXPECT_EQ(rec.addr[2], 0x01);
    EXPECT_EQ(rec.addr[3], 0xbb);
    // The address starts at byte 8, because the four bytes of flow information follow the port.
    EXPECT_EQ(rec.addr[8], 0x20);
    EXPECT_EQ(rec.addr[9], 0x01);
    sockaddr_storage out;
    socklen_t len;
    ASSERT_TRUE(AddressRecordToSockAddr(rec, out, len));
    EXPECT_EQ(len, sizeof(sockaddr_in6));
    const sockaddr_in6& b = reinterpret_cast<const sockaddr_in6&>(out);
    EXPECT_EQ(b.sin6_family, AF_INET6);
    EXPECT_EQ(b.sin6_port, a.sin6_port);
    EXPECT_EQ(memcmp(&b.sin6_addr, &a.sin6_addr, 16), 0);
}

TEST(BsdSockAddr, MalformedRecordsAreRefused)
{
    struct Case {
        const char* what;
        int length, family;
        uint8_t familyByte;
    } cases[] = {
        {"unresolved", 0, 2, 2},
        {"length beyond the storage", 200, 2, 2},
        {"negative length", -4, 2, 2},
        {"Linux family number on the wire", 16, 10, 10},
        {"IPv6 bytes too short", 12, 30, 30},
        {"family field and byte disagree", 16, 2, 30},
    };
    for (const Case& c : cases) {
        // Starts zeroed, so each row sets just the length and the two places that hold the family.
        AddressRecord rec{};
        rec.length = c.length;
        rec.family = c.family;
        rec.addr[1] = c.familyByte;
        sockaddr_storage out;
        socklen_t len = 99;
        EXPECT_FALSE(AddressRecordToSockAddr(rec, out, len)) << c.what;
    }
    sockaddr other{};
    other.sa_family = AF_UNIX;
    AddressRecord rec;
    EXPECT_FALSE(SetAddressRecord(rec, &other, sizeof(other)));
    // A refused address leaves length 0, which the first case above shows is refused when read
    // back.
    EXPECT_EQ(rec.length, 0);
}
