// Datagrams of the reliable-UDP layer written out by hand, read whole and cut short.
#include "link/RUDPDatagram.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kMaxData = 510;  // payload size 509 and the byte more that is tolerated

Bytes Params()
{
    Bytes b = {RUDP_PARAMS};
    for (int32_t v : {1390, 24, 8, 128, 127, 512})
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return b;
}

TEST(RUDPDatagram, EachKindReadsItsFields)
{
    RUDPDatagram d;
    Bytes p = Params();
    ASSERT_EQ(RUDPDatagramError::None, ReadRUDPDatagram(p.data(), int(p.size()), kMaxData, &d));
    EXPECT_EQ(RUDP_PARAMS, d.type);
    EXPECT_EQ(1390, d.params.payloadSize);
    EXPECT_EQ(127, d.params.usedLow);
    EXPECT_EQ(512, d.params.slotCount);

    const Bytes data = {RUDP_TX_PACKET, 0x34, 0x12, 'a', 'b', 'c'};
    d = RUDPDatagram();
    ASSERT_EQ(RUDPDatagramError::None, ReadRUDPDatagram(data.data(), int(data.size()), kMaxData, &d));
    EXPECT_EQ(0x1234, d.seq);
    EXPECT_EQ(3, d.dataLength);
    EXPECT_EQ(data.data() + 3, d.data);
    EXPECT_FALSE(d.hasAck);

    const Bytes withAck = {RUDP_TX_PACKET_ACK, 1, 0, 'x', 7, 0};
    d = RUDPDatagram();
    ASSERT_EQ(RUDPDatagramError::None, ReadRUDPDatagram(withAck.data(), int(withAck.size()), kMaxData, &d));
    EXPECT_EQ(1, d.seq);
    EXPECT_EQ(1, d.dataLength);
    EXPECT_TRUE(d.hasAck);
    EXPECT_EQ(7, d.ack);

    const Bytes acks = {RUDP_RX_ACK, 1, 0, 2, 0, 0xff, 0xff, 9};  // the odd last byte is left over
    d = RUDPDatagram();
    ASSERT_EQ(RUDPDatagramError::None, ReadRUDPDatagram(acks.data(), int(acks.size()), kMaxData, &d));
    ASSERT_EQ(3, d.ackCount);
    EXPECT_EQ(0xffff, d.acks[2]);

    for (uint8_t type : {uint8_t(RUDP_HELLO), uint8_t(RUDP_BYE), uint8_t(RUDP_PARAMS_ACK), uint8_t(99)}) {
        const Bytes one = {type, 5, 6};  // no body, or not one of ours: the type alone
        d = RUDPDatagram();
        EXPECT_EQ(RUDPDatagramError::None, ReadRUDPDatagram(one.data(), 3, kMaxData, &d));
        EXPECT_EQ(type, d.type);
    }
}

TEST(RUDPDatagram, DataFramesLongerThanAFrameAreRefused)
{
    Bytes frame(3 + kMaxData, 'd');
    frame[0] = RUDP_TX_PACKET;
    RUDPDatagram d;
    EXPECT_EQ(RUDPDatagramError::None, ReadRUDPDatagram(frame.data(), int(frame.size()), kMaxData, &d));
    frame.push_back('d');
    EXPECT_EQ(RUDPDatagramError::BadDataLength, ReadRUDPDatagram(frame.data(), int(frame.size()), kMaxData, &d));
    frame[0] = RUDP_TX_PACKET_ACK;  // the same bytes with an acknowledgement carry one byte less data
    EXPECT_EQ(RUDPDatagramError::None, ReadRUDPDatagram(frame.data(), int(frame.size()), kMaxData, &d));
}

// Every prefix of a valid datagram is refused or read as the shorter datagram it is, and
// never read past: each prefix is its own allocation, so the sanitizer sees an over-read.
TEST(RUDPDatagram, EveryPrefixIsRefusedOrReadWithinItsBytes)
{
    struct Case {
        const char* what;
        Bytes whole;
        size_t shortest;  // the shortest prefix that is a datagram of its own
        RUDPDatagramError shorter;
    } cases[] = {
        {"PARAMS", Params(), 25, RUDPDatagramError::ShortParams},
        {"TX PACKET", {RUDP_TX_PACKET, 2, 0, 'a', 'b'}, 3, RUDPDatagramError::BadDataLength},
        {"TX PACKET+ACK", {RUDP_TX_PACKET_ACK, 2, 0, 'a', 'b', 5, 0}, 5, RUDPDatagramError::BadDataLength},
        {"RX ACK", {RUDP_RX_ACK, 1, 0, 2, 0}, 3, RUDPDatagramError::ShortAck},
    };
    for (const Case& c : cases) {
        for (size_t n = 0; n <= c.whole.size(); ++n) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << n << " bytes");
            Bytes prefix(c.whole.begin(), c.whole.begin() + long(n));
            RUDPDatagram d;
            RUDPDatagramError e = ReadRUDPDatagram(prefix.data(), int(n), kMaxData, &d);
            if (n == 0) {
                EXPECT_EQ(RUDPDatagramError::Empty, e);
            } else if (n < c.shortest) {
                EXPECT_EQ(c.shorter, e);
            } else {
                ASSERT_EQ(RUDPDatagramError::None, e);
                if (d.data) {
                    EXPECT_GE(d.data, prefix.data());
                    EXPECT_LE(d.data + d.dataLength, prefix.data() + n);
                }
                EXPECT_LE(size_t(1 + 2 * d.ackCount), n);
            }
        }
    }
}

}  // namespace
