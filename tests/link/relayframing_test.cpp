// The relayed stream's framing, fed from hand-written wire bytes in every split.
#include "link/RelayFraming.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Lays out two zero bytes, the id in two bytes and the payload length in four, both low byte
// first, then the payload. Id 20125 (0x4e9d) becomes 9d 4e; higher bits of an id are lost.
Bytes Message(int id, const Bytes& payload)
{
    const uint32_t n = uint32_t(payload.size());
    Bytes b(8 + payload.size());
    const uint8_t header[8] = {0, 0, uint8_t(id), uint8_t(id >> 8), uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16),
                               uint8_t(n >> 24)};
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = i < 8 ? header[i] : payload[i - 8];
    return b;
}

// Feeds the stream in pieces of `step` bytes; the sizes of the messages cut, in order.
std::vector<int> Cuts(const Bytes& stream, size_t step, int capacity, RelayCut* last)
{
    CRelayBuffer b;
    EXPECT_TRUE(b.Reserve(capacity));
    std::vector<int> cuts;
    RelayFront f;
    for (size_t at = 0; at < stream.size(); at += step) {
        const size_t n = std::min(step, stream.size() - at);
        // Copying a piece larger than the room left would run past the buffer, so feeding stops
        // here.
        if (int(n) > b.Room())
            break;
        memcpy(b.Space(), stream.data() + at, n);
        b.Added(int(n));
        // One piece can complete several messages, so cutting goes on until none is whole. With
        // both test messages in one piece of 25 bytes, this yields 16 and then 9.
        while ((f = b.Cut()).cut == RelayCut::Message) {
            cuts.push_back(f.whole);
            b.Drop(f.whole);
        }
        if (f.cut == RelayCut::Bad)
            break;
    }
    *last = f.cut;
    return cuts;
}

TEST(RelayFraming, MessagesAreCutWholeInEverySplit)
{
    // 8 header bytes and 8 of payload make 16; the second message is 8 + 1 = 9. Steps run from 1
    // to 25, the whole stream at once.
    Bytes stream = Message(20125, {4, 0, 0, 0, 'a', 'b', 'c', 'd'});
    const Bytes second = Message(9, {1});
    stream.insert(stream.end(), second.begin(), second.end());
    for (size_t step = 1; step <= stream.size(); ++step) {
        SCOPED_TRACE(step);
        RelayCut last;
        EXPECT_EQ((std::vector<int>{16, 9}), Cuts(stream, step, 64, &last));
        EXPECT_EQ(RelayCut::Incomplete, last);
    }
}

TEST(RelayFraming, EveryPrefixIsIncompleteUntilThePayloadIsThere)
{
    // A header alone waits for one more byte: a message is cut once more than 8 bytes are in.
    const Bytes m = Message(20125, {2, 0, 0, 0, 'x', 'y'});
    for (size_t n = 0; n <= m.size(); ++n) {
        SCOPED_TRACE(n);
        CRelayBuffer b;
        ASSERT_TRUE(b.Reserve(64));
        memcpy(b.Space(), m.data(), n);
        b.Added(int(n));
        RelayFront f = b.Cut();
        EXPECT_EQ(n == m.size() ? RelayCut::Message : RelayCut::Incomplete, f.cut);
    }
    RelayCut last;
    EXPECT_TRUE(Cuts(Message(7, {}), 1, 64, &last).empty());
}

TEST(RelayFraming, LengthsThatCannotFitEndTheStream)
{
    struct Case {
        const char* what;
        // As a signed 32-bit number 0x80000000 is below zero; 57 with the 8 header bytes makes 65,
        // one more than the capacity of 64.
        uint32_t length;
    } cases[] = {{"negative", 0x80000000u}, {"over the buffer", 57}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes m = Message(1, {0});
        // Overwrites the length field at offset 4 while only one payload byte is present, so the
        // refusal must come from the header alone. Copying the integer as it lies in memory
        // assumes a little-endian host.
        memcpy(m.data() + 4, &c.length, 4);
        RelayCut last;
        EXPECT_TRUE(Cuts(m, m.size(), 64, &last).empty());
        EXPECT_EQ(RelayCut::Bad, last);
    }
    RelayCut last;
    EXPECT_EQ(std::vector<int>{64}, Cuts(Message(1, Bytes(56, 0)), 64, 64, &last));  // just fits
}

TEST(RelayFraming, DataMessagesGiveTheirBytesWithinTheirPayload)
{
    const uint8_t* data = nullptr;
    int32_t count = -1;
    // The payload is a four-byte count and then the data. The count of 3 leaves out the final 'z',
    // and the data starts at 8 + 4 = 12.
    const Bytes ok = Message(20125, {3, 0, 0, 0, 'a', 'b', 'c', 'z'});
    EXPECT_EQ(RelayData::Data, ReadRelayData(ok.data(), int(ok.size()), 20125, &data, &count));
    EXPECT_EQ(3, count);
    EXPECT_EQ(ok.data() + 12, data);
    // Claims 5 bytes where 4 follow the count.
    const Bytes over = Message(20125, {5, 0, 0, 0, 'a', 'b', 'c', 'd'});
    EXPECT_EQ(RelayData::BadCount, ReadRelayData(over.data(), int(over.size()), 20125, &data, &count));
    const Bytes negative = Message(20125, {0xff, 0xff, 0xff, 0xff});
    EXPECT_EQ(RelayData::BadCount, ReadRelayData(negative.data(), int(negative.size()), 20125, &data, &count));
    // Three payload bytes cannot hold the count itself, which gives NotData, not BadCount.
    const Bytes shortOne = Message(20125, {1, 0, 0});
    EXPECT_EQ(RelayData::NotData, ReadRelayData(shortOne.data(), int(shortOne.size()), 20125, &data, &count));
    const Bytes other = Message(20124, {0, 0, 0, 0});
    EXPECT_EQ(RelayData::NotData, ReadRelayData(other.data(), int(other.size()), 20125, &data, &count));
    for (size_t n = 0; n < ok.size(); ++n) {  // cut short, as a caller never passes it: inside its bytes
        // Each prefix gets a vector of its own exact size, so a read past n leaves the vector's
        // elements, where a memory checker can notice it. The results are not compared.
        Bytes prefix(ok.begin(), ok.begin() + long(n));
        ReadRelayData(prefix.data(), int(n), 20125, &data, &count);
    }
}

}  // namespace
